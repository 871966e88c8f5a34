// Reading `adb devices -l`: after the header, one line per device with its
// serial, its state (which may hold blanks, as "no permissions (...)" does)
// and details as key:value words (usb:, product:, model:, device:,
// transport_id:). What the agent makes of each device is in
// tooling/device_advice.
#pragma once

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

}  // namespace quorbel
