#include "tooling/status/device_advice.hpp"

#include "tooling/adb/device_list.hpp"

namespace quorbel {

namespace {

// Whether the endpoints would report the ready device were it alone on the
// plain list, where adb shows it as its serial, a tab and "device".
bool reported_when_alone(const std::string& serial, bool emulator) {
  try {
    return ready_device_on_line(serial + "\tdevice", emulator).has_value();
  } catch (const DeviceListDecodeError&) {
    return false;
  }
}

}  // namespace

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
    if (reported_when_alone(record.serial, true) || reported_when_alone(record.serial, false)) {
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
