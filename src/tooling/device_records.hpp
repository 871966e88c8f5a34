// Reading `adb devices -l`: after the header, one line per device with its
// serial, its state (which may hold blanks, as "no permissions (...)" does)
// and details as key:value words (usb:, product:, model:, device:,
// transport_id:). And what the agent makes of each device, in plain words.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorbel {

struct DeviceRecord {
  std::string serial;
  std::string state;
  std::string product;
  std::string model;
  std::string device;
  std::string transport_id;
  std::string usb;  // the USB port path, "1-1.4"; empty for a device not on USB
  bool operator==(const DeviceRecord&) const = default;
};

// One record per device line; the header line and blank lines are dropped.
// Lines end at "\n", "\r\n" or a lone "\r"; words are separated by blanks
// and tabs. Detail words are taken from the end of the line while they are
// known keys; everything between the serial and them is the state.
std::vector<DeviceRecord> parse_device_records(std::string_view output);

// Which serials the device endpoints report, as they find them on the plain
// `adb devices` list.
struct Reported {
  std::optional<std::string> usb;       // by /ucheck/ and /utest/
  std::optional<std::string> emulator;  // by /echeck/
};

Reported reported_devices(std::string_view plain_list);

enum class Verdict {
  REPORTED_USB,
  REPORTED_EMULATOR,
  HIDDEN_BEHIND_EARLIER,  // ready, but a device listed before it is reported
  SERIAL_NOT_REPORTED,    // ready, but its serial is one the endpoints never report
  UNAUTHORIZED,
  NO_PERMISSIONS,
  OFFLINE,
  OTHER_STATE,
};

struct Advice {
  Verdict verdict = Verdict::OTHER_STATE;
  std::string text;  // one or two plain sentences for a person
  bool operator==(const Advice&) const = default;
};

// What the agent makes of the record, given what the endpoints report.
Advice advise(const DeviceRecord& record, const Reported& reported);

// Verdicts by name: "reported_usb", "reported_emulator", "hidden_behind_earlier",
// "serial_not_reported", "unauthorized", "no_permissions", "offline", "other_state".
std::string verdict_name(Verdict verdict);

}  // namespace quorbel
