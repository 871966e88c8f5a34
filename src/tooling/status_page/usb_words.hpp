// What the status page says of the USB bus, in plain words: each device, and
// for one that adb does not list, what it waits for and what to do.
#pragma once

#include <optional>
#include <string>

#include "tooling/status/usb_devices.hpp"

namespace quorbel {

// "Google Pixel 7 (18d1:4ee7, serial 0123456789ABCDEF, USB path 1-3,
// /dev/bus/usb/001/004)"; a device that names neither maker nor product is
// "a USB device".
std::string usb_device_text(const UsbDevice& device);

// Its maker and product as the device names them, "Google Pixel 7"; "" when
// it names neither.
std::string usb_device_name(const UsbDevice& device);

// What the device offers of a phone's: "adb, MTP or PTP", "fastboot"; or
// "nothing of a phone's".
std::string usb_offers_text(const UsbDeviceFact& fact);

// Situations by name: "listed", "no_permission", "no_node", "not_listed",
// "list_unanswered", "fastboot", "debugging_off", "not_a_phone".
std::string usb_situation_name(UsbSituation situation);

// What it waits for and what to do, for a device that adb does not list; for
// a listed one, the serial adb lists it under.
std::string usb_advice(const UsbDeviceFact& fact);

// Node access by name: "open", "forbidden", "missing", "not_named".
std::string node_access_name(NodeAccess access);

// What the page says of the bus as a whole: that there is none, that nothing
// on it looks like a phone, or that it was not read whole; none otherwise.
std::optional<std::string> usb_bus_text(const UsbFacts& facts);

}  // namespace quorbel
