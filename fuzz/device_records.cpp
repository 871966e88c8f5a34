// parse_device_records and advise on any bytes: no crash, one record per
// device line after the header, each serial and detail a single word, each
// state without blanks at its ends, and advice for every record, with the
// reported devices worked out from the same text.
#include "tooling/adb/device_records.hpp"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "check.hpp"
#include "tooling/status/device_advice.hpp"

namespace {

using quorbel::fuzz::require;

constexpr std::string_view SEPARATORS = " \t\r\n";

// Lines after the header that hold something other than blanks and tabs.
std::size_t device_lines(std::string_view text) {
  std::size_t count = 0;
  bool first = true;
  bool filled = false;
  for (std::size_t i = 0; i <= text.size(); ++i) {
    const bool end = i == text.size() || text[i] == '\n' || text[i] == '\r';
    if (!end) {
      filled |= text[i] != ' ' && text[i] != '\t';
      continue;
    }
    if (!first && filled) ++count;
    first = false;
    filled = false;
    if (i < text.size() && text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
  }
  return count;
}

bool one_word(std::string_view text) {
  return text.find_first_of(SEPARATORS) == std::string_view::npos;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto records = quorbel::parse_device_records(text);
  require(records.size() == device_lines(text), "not one record per device line");
  const quorbel::Reported reported = quorbel::reported_devices(text);
  for (const auto& record : records) {
    require(!record.serial.empty() && one_word(record.serial), "a serial that is not one word");
    for (const std::string* detail :
         {&record.product, &record.model, &record.device, &record.transport_id, &record.usb}) {
      require(one_word(*detail), "a detail that is not one word");
    }
    const std::string_view state = record.state;
    require(state.find_first_of("\r\n") == std::string_view::npos, "a state across lines");
    require(state.empty() || (state.front() != ' ' && state.front() != '\t' &&
                              state.back() != ' ' && state.back() != '\t'),
            "a state with blanks at an end");
    const quorbel::Advice advice = quorbel::advise(record, reported);
    require(!advice.text.empty(), "no advice");
    const bool reported_here = advice.verdict == quorbel::Verdict::REPORTED_USB ||
                               advice.verdict == quorbel::Verdict::REPORTED_EMULATOR;
    require(!reported_here || record.state == "device", "a device reported that is not ready");
  }
  return 0;
}
