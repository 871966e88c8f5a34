// The kernel's uevents as it sends them over NETLINK_KOBJECT_UEVENT: a header
// "ACTION@DEVPATH", then KEY=VALUE fields, each ended by a NUL byte. udev's
// own messages on the same family start with "libudev" and a binary header;
// they are not the kernel's and are not read.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace quorbel {

// A message has at most this many fields; one with more is not read.
inline constexpr std::size_t UEVENT_FIELDS_AT_MOST = 64;

struct Uevent {
  std::string action;   // "add", "remove", "bind", "change", ...
  std::string devpath;  // "/devices/pci0000:00/0000:00:14.0/usb1/1-3"
  std::string subsystem;
  std::string devtype;
  bool operator==(const Uevent&) const = default;
};

// The message's action, path, SUBSYSTEM and DEVTYPE; none for udev's
// messages and for anything that is not a whole kernel message: no "@" in
// the header, an empty action, a path that does not start with "/", a field
// without "=" or with an empty key, a last field without its NUL (a message
// cut short), more than UEVENT_FIELDS_AT_MOST fields, or an ACTION or
// DEVPATH field that says otherwise than the header.
std::optional<Uevent> parse_uevent(std::string_view message);

// A USB device (not one of its interfaces, nor a USB port or endpoint):
// SUBSYSTEM=usb and DEVTYPE=usb_device.
bool usb_device_event(const Uevent& event);

}  // namespace quorbel
