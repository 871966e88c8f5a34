#include "tooling/device_records.hpp"

#include <array>

#include "tooling/device_list.hpp"

namespace quorbel {

namespace {

constexpr std::string_view BLANKS = " \t";

std::vector<std::string_view> words(std::string_view line) {
  std::vector<std::string_view> result;
  std::size_t pos = line.find_first_not_of(BLANKS);
  while (pos != std::string_view::npos) {
    const std::size_t end = line.find_first_of(BLANKS, pos);
    result.push_back(line.substr(pos, end == std::string_view::npos ? end : end - pos));
    pos = end == std::string_view::npos ? end : line.find_first_not_of(BLANKS, end);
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

bool alone_reported(const std::string& serial, bool emulator) {
  try {
    return find_ready_device("List of devices attached\n" + serial + "\tdevice\n", emulator)
        .has_value();
  } catch (const DeviceListDecodeError&) {
    return false;
  }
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

Reported reported_devices(std::string_view plain_list) {
  Reported reported;
  try {
    reported.usb = find_ready_device(plain_list, false);
  } catch (const DeviceListDecodeError&) {
  }
  try {
    reported.emulator = find_ready_device(plain_list, true);
  } catch (const DeviceListDecodeError&) {
  }
  return reported;
}

Advice advise(const DeviceRecord& record, const Reported& reported) {
  const std::string_view state = record.state;
  if (state == "device") {
    if (reported.usb && *reported.usb == record.serial) {
      return {Verdict::REPORTED_USB, "the device that /ucheck/ and /utest/ report"};
    }
    if (reported.emulator && *reported.emulator == record.serial) {
      return {Verdict::REPORTED_EMULATOR, "the emulator that /echeck/ reports"};
    }
    if (alone_reported(record.serial, true) || alone_reported(record.serial, false)) {
      return {Verdict::HIDDEN_BEHIND_EARLIER, "ready, but a device listed before it is reported"};
    }
    return {Verdict::SERIAL_NOT_REPORTED,
            "ready, but not reported: the serial has characters other than letters, digits and "
            "underscores (a network or mDNS device)"};
  }
  if (state == "unauthorized") {
    return {Verdict::UNAUTHORIZED,
            "waiting for you to allow USB debugging on the phone: unlock it and accept the "
            "\"Allow USB debugging?\" prompt"};
  }
  if (state.starts_with("no permissions")) {
    return {Verdict::NO_PERMISSIONS,
            "no permission to open the USB device: on Debian, add yourself to the plugdev group "
            "(sudo usermod -aG plugdev $USER, then log out and in again) and install the udev "
            "rules of android-sdk-platform-tools-common (sudo apt install "
            "android-sdk-platform-tools-common), then unplug the phone and plug it in again"};
  }
  if (state == "offline") {
    return {Verdict::OFFLINE,
            "offline: adb sees it but cannot talk to it; unplug it and plug it in again, or "
            "restart it"};
  }
  return {Verdict::OTHER_STATE, "not ready: adb says it is in the state \"" + record.state + "\""};
}

std::string verdict_name(Verdict verdict) {
  switch (verdict) {
    case Verdict::REPORTED_USB:
      return "reported_usb";
    case Verdict::REPORTED_EMULATOR:
      return "reported_emulator";
    case Verdict::HIDDEN_BEHIND_EARLIER:
      return "hidden_behind_earlier";
    case Verdict::SERIAL_NOT_REPORTED:
      return "serial_not_reported";
    case Verdict::UNAUTHORIZED:
      return "unauthorized";
    case Verdict::NO_PERMISSIONS:
      return "no_permissions";
    case Verdict::OFFLINE:
      return "offline";
    case Verdict::OTHER_STATE:
      break;
  }
  return "other_state";
}

}  // namespace quorbel
