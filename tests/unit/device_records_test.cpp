/*
 * Checks that the text of a long device list becomes one record for each device line, in list
 * order. Every case pastes a list and compares the whole vector, so a missing, extra or misplaced
 * record fails as well as a wrong field. Details that a line lacks are expected as empty strings.
 */
#include "tooling/adb/device_records.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quorbel {
namespace {

const std::string HEADER = "List of devices attached\n";
// A state with blanks, colons and brackets: cutting it at the first blank, or taking any word with
// a colon for a detail, would lose part of it.
const std::string NO_PERMISSIONS =
    "no permissions (missing udev rules? user is in the plugdev group); see "
    "[http://developer.android.com/tools/device.html]";

// The records list serial, state, product, model, device, transport id and usb. The usb value
// comes last here although "usb:" stands first among the details in the text.
struct RecordCase {
  const char* what;
  std::string output;
  std::vector<DeviceRecord> records;
};

TEST(ParseDeviceRecords, PastedLongLists) {
  // The serial ends at the first blank, however many follow, so one too long for its column still
  // parses. In the CRLF case, the header's line feed is cut off to make room for "\r\n". The last
  // case ends without a line ending, and its final device must still be recorded.
  const RecordCase cases[] = {
      {"no output", "", {}},
      {"header and a blank line", HEADER + "\n", {}},
      {"emulator without usb:",
       HEADER +
           "emulator-5554          device product:sdk_gphone64_x86_64 model:sdk_gphone64_x86_64 "
           "device:emu64xa transport_id:1\n\n",
       {{"emulator-5554", "device", "sdk_gphone64_x86_64", "sdk_gphone64_x86_64", "emu64xa", "1",
         ""}}},
      {"USB phone with usb:",
       HEADER + "R58M123ABC             device usb:1-1.4 product:beyond1lteeea model:SM_G973F "
                "device:beyond1 transport_id:3\n",
       {{"R58M123ABC", "device", "beyond1lteeea", "SM_G973F", "beyond1", "3", "1-1.4"}}},
      {"unauthorized: only usb: and transport_id:",
       HEADER + "0123456789ABCDEF       unauthorized usb:1-2 transport_id:4\n",
       {{"0123456789ABCDEF", "unauthorized", "", "", "", "4", "1-2"}}},
      {"no permissions: a state with blanks, a colon and brackets",
       HEADER + "ZY22ABCDEF             " + NO_PERMISSIONS + " usb:1-3 transport_id:5\n",
       {{"ZY22ABCDEF", NO_PERMISSIONS, "", "", "", "5", "1-3"}}},
      {"offline",
       HEADER + "HT4CJJT00001           offline usb:3-1 transport_id:6\n",
       {{"HT4CJJT00001", "offline", "", "", "", "6", "3-1"}}},
      {"network serial",
       HEADER + "192.168.1.20:5555      device product:cheetah model:Pixel_7_Pro device:cheetah "
                "transport_id:7\n",
       {{"192.168.1.20:5555", "device", "cheetah", "Pixel_7_Pro", "cheetah", "7", ""}}},
      {"mDNS serial longer than the column, one blank after it",
       HEADER + "adb-R58M123ABC-Yx3kQ1._adb-tls-connect._tcp device product:beyond1lteeea "
                "model:SM_G973F device:beyond1 transport_id:8\n",
       {{"adb-R58M123ABC-Yx3kQ1._adb-tls-connect._tcp", "device", "beyond1lteeea", "SM_G973F",
         "beyond1", "8", ""}}},
      {"plain list (tab, no details) and CRLF",
       HEADER.substr(0, HEADER.size() - 1) + "\r\nAAA\tdevice\r\nBBB\toffline\r\n",
       {{"AAA", "device", "", "", "", "", ""}, {"BBB", "offline", "", "", "", "", ""}}},
      {"two devices, the second after a lone CR",
       HEADER + "emulator-5554          device transport_id:1\rR58M device usb:1-1 transport_id:2",
       {{"emulator-5554", "device", "", "", "", "1", ""},
        {"R58M", "device", "", "", "", "2", "1-1"}}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(parse_device_records(c.output), c.records) << c.what;
  }
}

}  // namespace
}  // namespace quorbel
