// The USB devices that this computer sees, as the kernel describes them in
// sysfs: one folder per device in /sys/bus/usb/devices ("1-3", "1-3.2", the
// root hubs "usb1"), each with its descriptor's fields as small text files
// (idVendor "18d1", busnum "1", ...), and one folder per interface named
// DEVICE:CONFIG.INTERFACE ("1-3:1.0"), which stands both beside the devices
// and inside its device's folder. The entries of /sys/bus/usb/devices are
// symbolic links into /sys/devices; both are read through, and real folders
// are read as well. Nothing is run and nothing is written.
#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorbel {

inline constexpr std::string_view USB_DEVICES_ROOT = "/sys/bus/usb/devices";
// The device nodes that adb opens: BBB/DDD below it, bus and device number.
inline constexpr std::string_view USB_NODES_ROOT = "/dev/bus/usb";

// Bounds of one reading: a bus is read whole in well under a millisecond, and
// these only stop a strange tree. A computer has a few dozen USB devices (127
// at most on one bus); a device a handful of interfaces. An attribute is a
// line of text: a descriptor's string is at most 126 characters.
inline constexpr std::size_t USB_ENTRIES_AT_MOST = 2048;
inline constexpr std::size_t USB_DEVICES_AT_MOST = 128;
inline constexpr std::size_t USB_INTERFACES_AT_MOST = 32;
inline constexpr std::size_t USB_ATTRIBUTE_BYTES_AT_MOST = 384;

struct UsbInterface {
  std::string name;  // "1-3:1.0"
  // bInterfaceClass, bInterfaceSubClass, bInterfaceProtocol; none when the
  // file is missing or holds no hex byte.
  std::optional<int> interface_class;
  std::optional<int> subclass;
  std::optional<int> protocol;
  std::string label;  // its "interface" string, "MTP" for Android's MTP; often none
  bool operator==(const UsbInterface&) const = default;
};

// Whether this account may open the device node for reading and writing, as
// adb does.
enum class NodeAccess {
  OPEN,       // it may
  FORBIDDEN,  // the node is there, but not for this account
  MISSING,    // there is no such node
  NOT_NAMED,  // busnum or devnum is unreadable: which node is not known
};

struct UsbDevice {
  std::string path;        // the folder's name, "1-3": what `adb devices -l` prints after usb:
  std::string vendor_id;   // idVendor, four hex digits as the kernel writes them
  std::string product_id;  // idProduct
  std::string manufacturer;
  std::string product;
  std::string serial;
  std::optional<int> busnum;
  std::optional<int> devnum;
  std::optional<int> device_class;       // bDeviceClass
  std::vector<UsbInterface> interfaces;  // by name
  std::string node;                      // "/dev/bus/usb/001/004"; empty when not named
  NodeAccess node_access = NodeAccess::NOT_NAMED;
  bool operator==(const UsbDevice&) const = default;
};

struct UsbBus {
  bool present = false;            // the devices folder is there
  std::string problem;             // why it was not read whole: empty when it was
  std::vector<UsbDevice> devices;  // every device but the hubs, by path
};

// The value of an attribute file's text: its first line, without the blanks
// around it.
std::string usb_attribute_value(std::string_view text);

// A hex byte as sysfs writes bDeviceClass and bInterfaceClass ("ff", "09");
// none for anything else.
std::optional<int> usb_hex_byte(std::string_view value);

// A decimal number as busnum and devnum are written; none for anything else.
std::optional<int> usb_number(std::string_view value);

// The device node's path below `nodes_root`: "001/004" for bus 1, device 4.
std::string usb_node_path(std::string_view nodes_root, int busnum, int devnum);

// The device folder's name that owns an interface folder: "1-3" for
// "1-3:1.0", and "usb1" for a root hub's "1-0:1.0"; empty for a name that is
// no interface's.
std::string usb_interface_owner(std::string_view interface_name);

// A hub: bDeviceClass 09, or an interface of class 09.
bool usb_is_hub(const UsbDevice& device);

// Reads the devices below `devices_root` (USB_DEVICES_ROOT) and their nodes
// below `nodes_root` (USB_NODES_ROOT). Stops at `deadline` and at the bounds
// above, and says so in `problem`.
UsbBus read_usb_bus(const std::filesystem::path& devices_root,
                    const std::filesystem::path& nodes_root,
                    std::chrono::steady_clock::time_point deadline);

}  // namespace quorbel
