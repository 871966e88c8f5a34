// What the agent makes of each device of `adb devices -l`, in plain words for
// a person: whether the device endpoints report it, and if not, why not and
// what to do.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "tooling/adb/device_records.hpp"

namespace quorbel {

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
