#include "tooling/adb/device_list.hpp"

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <memory>

namespace quorbel {

namespace {

// The classes are spelled out so that no PCRE2 release can widen them: word
// characters are letters and numbers of any script and "_", digits are decimal
// digits of any script, and white space is Unicode's White_Space (\t to \r,
// NEL, and the separators of category Z, the no-break spaces among them).
constexpr std::string_view EMULATOR_PATTERN = R"(\A(emulator-\p{Nd}+)[\t-\r\x{85}\p{Z}]+device\z)";
constexpr std::string_view USB_PATTERN = R"(\A([\p{L}\p{N}_]+)[\t-\r\x{85}\p{Z}]+device\z)";

struct CodeDeleter {
  void operator()(pcre2_code* code) const { pcre2_code_free(code); }
};
struct MatchDataDeleter {
  void operator()(pcre2_match_data* data) const { pcre2_match_data_free(data); }
};
using Code = std::unique_ptr<pcre2_code, CodeDeleter>;
using MatchData = std::unique_ptr<pcre2_match_data, MatchDataDeleter>;

Code compile(std::string_view pattern) {
  int error = 0;
  PCRE2_SIZE offset = 0;
  Code code(pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.data()), pattern.size(), PCRE2_UTF,
                          &error, &offset, nullptr));
  if (!code) throw std::logic_error("device pattern does not compile");
  return code;
}

const pcre2_code* emulator_pattern() {
  static const Code code = compile(EMULATOR_PATTERN);
  return code.get();
}

const pcre2_code* usb_pattern() {
  static const Code code = compile(USB_PATTERN);
  return code.get();
}

// The captured serial, or none. `checked` says the line was already found to
// be valid UTF-8 by an earlier match.
std::optional<std::string> match(const pcre2_code* code, pcre2_match_data* data,
                                 std::string_view line, bool checked) {
  const int result = pcre2_match(code, reinterpret_cast<PCRE2_SPTR>(line.data()), line.size(), 0,
                                 checked ? PCRE2_NO_UTF_CHECK : 0, data, nullptr);
  if (result == PCRE2_ERROR_NOMATCH) return std::nullopt;
  if (result <= PCRE2_ERROR_UTF8_ERR1 && result >= PCRE2_ERROR_UTF8_ERR21) {
    throw DeviceListDecodeError("a device line is not valid UTF-8");
  }
  if (result < 0) throw std::runtime_error("device line match failed");
  const PCRE2_SIZE* ovector = pcre2_get_ovector_pointer(data);
  return std::string(line.substr(ovector[2], ovector[3] - ovector[2]));
}

// Both patterns capture one group, so one match block serves both.
MatchData match_data() {
  MatchData data(pcre2_match_data_create_from_pattern(emulator_pattern(), nullptr));
  if (!data) throw std::bad_alloc();
  return data;
}

// The serial that one line gives to the search for a ready emulator or a
// ready USB device, which passes emulator lines over.
std::optional<std::string> match_line(pcre2_match_data* data, std::string_view line,
                                      bool emulator) {
  auto as_emulator = match(emulator_pattern(), data, line, false);
  if (emulator) return as_emulator;
  if (as_emulator) return std::nullopt;
  return match(usb_pattern(), data, line, true);
}

}  // namespace

std::string_view next_line(std::string_view text, std::size_t& pos) {
  const std::size_t start = pos;
  const std::size_t end = text.find_first_of("\r\n", start);
  if (end == std::string_view::npos) {
    pos = text.size();
    return text.substr(start);
  }
  pos = end + 1;
  if (text[end] == '\r' && pos < text.size() && text[pos] == '\n') ++pos;
  return text.substr(start, end - start);
}

std::optional<std::string> find_ready_device(std::string_view output, bool emulator) {
  const MatchData data = match_data();
  std::size_t pos = 0;
  if (pos < output.size()) next_line(output, pos);  // the header, whatever it says
  while (pos < output.size()) {
    if (auto serial = match_line(data.get(), next_line(output, pos), emulator)) return serial;
  }
  return std::nullopt;
}

std::optional<std::string> ready_device_on_line(std::string_view line, bool emulator) {
  return match_line(match_data().get(), line, emulator);
}

}  // namespace quorbel
