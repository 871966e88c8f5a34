#include "tooling/adb/device_records.hpp"

#include <array>
#include <optional>

#include "tooling/adb/device_list.hpp"

namespace quorbel {

namespace {

// What stands between the words of a record: adb pads the serial to a column
// with blanks; the plain list has a tab there.
constexpr std::string_view FIELD_SEPARATORS = " \t";

std::vector<std::string_view> words(std::string_view line) {
  std::vector<std::string_view> result;
  std::size_t pos = line.find_first_not_of(FIELD_SEPARATORS);
  while (pos != std::string_view::npos) {
    const std::size_t end = line.find_first_of(FIELD_SEPARATORS, pos);
    result.push_back(line.substr(pos, end == std::string_view::npos ? end : end - pos));
    pos = end == std::string_view::npos ? end : line.find_first_not_of(FIELD_SEPARATORS, end);
  }
  return result;
}

// The field a detail word fills, or null when the word is no detail.
std::string* detail_field(DeviceRecord& record, std::string_view word, std::string_view& value) {
  const std::array<std::pair<std::string_view, std::string*>, 5> keys = {{
      {"usb:", &record.usb},
      {"product:", &record.product},
      {"model:", &record.model},
      {"device:", &record.device},
      {"transport_id:", &record.transport_id},
  }};
  for (const auto& [key, field] : keys) {
    if (word.starts_with(key)) {
      value = word.substr(key.size());
      return field;
    }
  }
  return nullptr;
}

std::optional<DeviceRecord> parse_line(std::string_view line) {
  const auto parts = words(line);
  if (parts.empty()) return std::nullopt;
  DeviceRecord record;
  record.serial = std::string(parts[0]);
  std::size_t state_end = parts.size();
  while (state_end > 2) {
    std::string_view value;
    std::string* field = detail_field(record, parts[state_end - 1], value);
    if (field == nullptr) break;
    *field = std::string(value);
    --state_end;
  }
  for (std::size_t i = 1; i < state_end; ++i) {
    if (i > 1) record.state += ' ';
    record.state += parts[i];
  }
  return record;
}

}  // namespace

std::vector<DeviceRecord> parse_device_records(std::string_view output) {
  std::vector<DeviceRecord> records;
  std::size_t pos = 0;
  if (pos < output.size()) next_line(output, pos);  // the header
  while (pos < output.size()) {
    if (auto record = parse_line(next_line(output, pos))) records.push_back(std::move(*record));
  }
  return records;
}

}  // namespace quorbel
