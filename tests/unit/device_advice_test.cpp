/*
 * Checks how one listed device is turned into a verdict and a sentence for a person. Both tests
 * first run a whole plain list through reported_devices, then hand that result to advise together
 * with one record at a time. The verdict therefore rests on the record's own serial and state and
 * on which devices the list as a whole yields.
 */
#include "tooling/status/device_advice.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quorbel {
namespace {

const std::string HEADER = "List of devices attached\n";
const std::string NO_PERMISSIONS =
    "no permissions (missing udev rules? user is in the plugdev group); see "
    "[http://developer.android.com/tools/device.html]";

// A device's serial and state as the plain list shows them, with the verdict
// that the agent reaches.
struct Row {
  std::string serial;
  std::string state;
  Verdict verdict;
};

// The rows stand in list order, and the order matters: a ready device can be hidden by one above
// it.
struct AdviceCase {
  const char* what;
  std::vector<Row> rows;
};

// Sets just the serial and the state; the other fields keep their defaults, so no verdict here
// depends on them.
DeviceRecord record_of(const std::string& serial, const std::string& state) {
  DeviceRecord record;
  record.serial = serial;
  record.state = state;
  return record;
}

// Writes rows as a tab-separated list with a blank line at its end: a row FIRST01, device becomes
// "FIRST01\tdevice\n".
std::string plain_list(const std::vector<Row>& rows) {
  std::string list = HEADER;
  for (const auto& row : rows) list += row.serial + "\t" + row.state + "\n";
  return list + "\n";
}

TEST(Advise, VerdictOfEachDeviceAgainstWhatTheEndpointsReport) {
  // With FIRST01 and SECOND02 both ready, the list reports FIRST01 as the USB device, so SECOND02
  // is hidden. An emulator does not hide a phone, as the two are reported apart. Serials with
  // dots, colons or hyphens are passed over and hide nothing.
  const AdviceCase cases[] = {
      {"an emulator first, then a phone",
       {{"emulator-5554", "device", Verdict::REPORTED_EMULATOR},
        {"R58M123ABC", "device", Verdict::REPORTED_USB}}},
      {"two ready phones",
       {{"FIRST01", "device", Verdict::REPORTED_USB},
        {"SECOND02", "device", Verdict::HIDDEN_BEHIND_EARLIER}}},
      {"two emulators",
       {{"emulator-5554", "device", Verdict::REPORTED_EMULATOR},
        {"emulator-5556", "device", Verdict::HIDDEN_BEHIND_EARLIER}}},
      {"network and mDNS serials before a phone",
       {{"192.168.1.20:5555", "device", Verdict::SERIAL_NOT_REPORTED},
        {"adb-R58M-Yx3kQ1._adb-tls-connect._tcp", "device", Verdict::SERIAL_NOT_REPORTED},
        {"R58M123ABC", "device", Verdict::REPORTED_USB}}},
      {"states that are not ready, then a ready phone",
       {{"AAAA1111", "unauthorized", Verdict::UNAUTHORIZED},
        {"BBBB2222", NO_PERMISSIONS, Verdict::NO_PERMISSIONS},
        {"CCCC3333", "offline", Verdict::OFFLINE},
        {"DDDD4444", "recovery", Verdict::OTHER_STATE},
        {"EEEE5555", "device", Verdict::REPORTED_USB}}},
      {"letters of any script count", {{"Żółw_1", "device", Verdict::REPORTED_USB}}},
      {"an emulator serial that is not emulator-N is a USB serial to the endpoints",
       {{"emulator-x", "device", Verdict::SERIAL_NOT_REPORTED}}},
  };
  for (const auto& c : cases) {
    // Worked out once from all the rows, since a row's verdict can depend on its neighbours.
    const Reported reported = reported_devices(plain_list(c.rows));
    for (const auto& row : c.rows) {
      EXPECT_EQ(advise(record_of(row.serial, row.state), reported).verdict, row.verdict)
          << c.what << ": " << row.serial;
    }
  }
}

TEST(Advise, PlainWordsForAPerson) {
  // NEXT1 below is not in this list. Being ready, well formed and different from the reported R58M
  // is enough for it to be described as listed behind another device.
  const Reported reported = reported_devices(HEADER + "R58M\tdevice\nemulator-5554\tdevice\n");
  struct Case {
    std::string serial;
    std::string state;
    // Each phrase must occur somewhere in the text; the wording around them is free to change.
    std::vector<std::string> phrases;
  };
  const Case cases[] = {
      {"R58M", "device", {"the device that /ucheck/ and /utest/ report"}},
      {"emulator-5554", "device", {"the emulator that /echeck/ reports"}},
      {"NEXT1", "device", {"ready, but a device listed before it is reported"}},
      {"192.168.1.20:5555",
       "device",
       {"ready, but not reported: the serial has characters other than letters, digits and "
        "underscores (a network or mDNS device)"}},
      {"AAAA", "unauthorized", {"waiting for you to allow USB debugging on the phone"}},
      {"BBBB",
       NO_PERMISSIONS,
       {"no permission to open the USB device", "plugdev", "android-sdk-platform-tools-common",
        "unplug"}},
      {"CCCC", "offline", {"offline"}},
      {"DDDD", "sideload", {"sideload"}},
  };
  for (const auto& c : cases) {
    const std::string text = advise(record_of(c.serial, c.state), reported).text;
    for (const auto& phrase : c.phrases) {
      EXPECT_NE(text.find(phrase), std::string::npos) << c.serial << " says: " << text;
    }
  }
}

}  // namespace
}  // namespace quorbel
