// What the USB bus tells about phones: which interfaces are adb's, fastboot's
// or MTP's, which makers make Android phones, which USB device adb lists, and
// what each one that adb does not list is waiting for.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tooling/adb/device_records.hpp"
#include "tooling/status/usb_bus.hpp"

namespace quorbel {

// What an interface offers, by class, subclass and protocol.
enum class UsbRole {
  ADB,       // ff/42/01
  FASTBOOT,  // ff/42/03
  MTP,       // 06/01/01 (PTP or MTP), or ff/ff/00 named "MTP" as Android offers it
  OTHER,
};

UsbRole usb_role(const UsbInterface& interface);

// The maker of Android phones with this vendor id ("04e8": "Samsung"), or
// none. `vendor_id` as sysfs writes it, in either case.
std::optional<std::string> phone_maker(std::string_view vendor_id);

// A device that is something else than a phone: a keyboard or mouse (HID),
// a camera, sound, storage, Bluetooth, a printer or a smart card reader.
// Such a device of a phone maker is not taken for a phone.
bool usb_is_peripheral(const UsbDevice& device);

enum class UsbSituation {
  LISTED,           // adb lists it
  NO_PERMISSION,    // offers adb; this account may not open its node
  NO_NODE,          // offers adb; its node is missing
  NOT_LISTED,       // offers adb, this account may open it, adb does not list it
  LIST_UNANSWERED,  // offers adb; adb's list did not answer
  FASTBOOT,         // in fastboot
  DEBUGGING_OFF,    // looks like a phone, offers no adb
  NOT_A_PHONE,
};

struct UsbDeviceFact {
  UsbDevice device;
  bool adb = false;
  bool fastboot = false;
  bool mtp = false;
  std::optional<std::string> maker;       // phone_maker of its vendor id
  std::optional<std::size_t> adb_record;  // its record's position in adb's list
  std::optional<std::string> adb_serial;  // the serial adb lists it under
  UsbSituation situation = UsbSituation::NOT_A_PHONE;
};

struct UsbFacts {
  UsbBus bus;
  std::vector<UsbDeviceFact> devices;
  // Read whole, no USB device looks like a phone, and adb lists none: a
  // charge-only cable, or a phone that offers nothing over USB.
  bool nothing_like_a_phone = false;
};

// Whether the device looks like a phone: it offers adb, fastboot or MTP or
// PTP, or comes from a phone maker and is no peripheral.
bool looks_like_a_phone(const UsbDeviceFact& fact);

// The bus's devices with what adb's records say of them. A device's record is
// the one whose usb: path is the device's path, else the first without a
// usb: path that has the device's serial. `list_answered` false: adb's device list did not
// answer, and no device is said to be left out of it.
UsbFacts usb_facts(UsbBus bus, const std::vector<DeviceRecord>& records, bool list_answered);

// The device on the bus of the record at position `record` in adb's list, or
// none.
const UsbDeviceFact* usb_device_of(const UsbFacts& facts, std::size_t record);

}  // namespace quorbel
