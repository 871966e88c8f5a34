/*
 * Walks a sysfs-like tree of USB devices and builds one record for each device that is not a hub,
 * with its interfaces and whether its node can be opened. Names from the top folder are first
 * split into devices and interfaces by their colon; then each device's attributes are read, its
 * interfaces gathered from both places, and its node checked last. Unreadable attributes become
 * empty strings or empty optionals rather than errors. Hitting a bound or the deadline leaves what
 * was read so far in the result, with `problem` set.
 */
#include "tooling/status/usb_bus.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <map>
#include <system_error>

#include "tooling/commands/fd.hpp"
#include "tooling/commands/trim.hpp"

namespace quorbel {

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// The first bytes of a file; empty when it cannot be read. Non-blocking, so
// that a FIFO in a strange tree cannot hold the look-up.
std::string read_small_file(const fs::path& path) {
  const Fd fd(open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
  if (fd.get() < 0) return {};
  std::string text(USB_ATTRIBUTE_BYTES_AT_MOST, '\0');
  std::size_t got = 0;
  // One read may return less than asked, so it repeats until the end of the file, an error or a
  // full buffer; a longer file is cut there.
  while (got < text.size()) {
    const ssize_t n = read(fd.get(), text.data() + got, text.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
  }
  text.resize(got);
  return text;
}

std::string attribute(const fs::path& folder, const char* name) {
  return usb_attribute_value(read_small_file(folder / name));
}

// The names in a folder, at most `most`; none when it cannot be listed.
std::vector<std::string> folder_names(const fs::path& folder, std::size_t most, bool& cut) {
  std::vector<std::string> names;
  std::error_code error;
  fs::directory_iterator it(folder, error);
  for (; !error && it != fs::directory_iterator(); it.increment(error)) {
    // Tested before adding, so a folder with exactly `most` names is not reported as cut; one more
    // entry is needed for that.
    if (names.size() == most) {
      cut = true;
      break;
    }
    names.push_back(it->path().filename().string());
  }
  return names;
}

// Whether this account may open the node for reading and writing, judged by
// the effective ids as open() judges (and with ACLs, which a udev "uaccess"
// tag grants). A seccomp filter that refuses faccessat2 with EPERM instead
// of ENOSYS is answered by access() instead.
NodeAccess node_access(const std::string& node) {
  int result = faccessat(AT_FDCWD, node.c_str(), R_OK | W_OK, AT_EACCESS);
  if (result != 0 && (errno == ENOSYS || errno == EPERM)) {
    // access() judges by the real ids, so its answer matches open() as long as they equal the
    // effective ones.
    result = access(node.c_str(), R_OK | W_OK);
  }
  if (result == 0) return NodeAccess::OPEN;
  // Any other error, such as a parent folder that may not be searched, counts as FORBIDDEN.
  return errno == ENOENT || errno == ENOTDIR ? NodeAccess::MISSING : NodeAccess::FORBIDDEN;
}

UsbInterface read_interface(const std::string& name, const fs::path& folder) {
  UsbInterface interface;
  interface.name = name;
  interface.interface_class = usb_hex_byte(attribute(folder, "bInterfaceClass"));
  interface.subclass = usb_hex_byte(attribute(folder, "bInterfaceSubClass"));
  interface.protocol = usb_hex_byte(attribute(folder, "bInterfaceProtocol"));
  interface.label = attribute(folder, "interface");
  return interface;
}

}  // namespace

std::string usb_attribute_value(std::string_view text) {
  return std::string(trim_line(text.substr(0, text.find('\n'))));
}

std::optional<int> usb_hex_byte(std::string_view value) {
  // from_chars would accept a minus sign for an int, so "-1" has to be turned away here.
  if (value.empty() || value.size() > 2 || value[0] == '-') return std::nullopt;
  int byte = 0;
  const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), byte, 16);
  // The whole text must be used up: "0g" parses as 0 but stops at the g, and gives none.
  if (error != std::errc() || end != value.data() + value.size()) return std::nullopt;
  return byte;
}

std::optional<int> usb_number(std::string_view value) {
  if (value.empty() || value.size() > 3 || value[0] == '-') return std::nullopt;
  int number = 0;
  const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), number);
  if (error != std::errc() || end != value.data() + value.size()) return std::nullopt;
  return number;
}

std::string usb_node_path(std::string_view nodes_root, int busnum, int devnum) {
  // Numbers from usb_number have three digits at most, so the tail takes 8 characters and its end
  // mark; snprintf would cut anything longer.
  char tail[16];
  std::snprintf(tail, sizeof tail, "/%03d/%03d", busnum, devnum);
  return std::string(nodes_root) + tail;
}

std::string usb_interface_owner(std::string_view interface_name) {
  const auto colon = interface_name.find(':');
  if (colon == std::string_view::npos || colon == 0) return {};
  const std::string_view device = interface_name.substr(0, colon);
  // A root hub's interfaces are named after port 0 of its bus.
  if (device.ends_with("-0") && device.find('-') == device.size() - 2) {
    return "usb" + std::string(device.substr(0, device.size() - 2));
  }
  return std::string(device);
}

bool usb_is_hub(const UsbDevice& device) {
  static constexpr int HUB = 0x09;
  if (device.device_class == HUB) return true;
  // A device may leave its own class at 0 and state it per interface, so those are looked at too.
  return std::any_of(device.interfaces.begin(), device.interfaces.end(),
                     [](const UsbInterface& i) { return i.interface_class == HUB; });
}

UsbBus read_usb_bus(const fs::path& devices_root, const fs::path& nodes_root,
                    Clock::time_point deadline) {
  UsbBus bus;
  std::error_code error;
  bus.present = fs::is_directory(devices_root, error);
  if (!bus.present) return bus;

  bool cut = false;
  std::vector<std::string> names = folder_names(devices_root, USB_ENTRIES_AT_MOST, cut);
  if (cut) bus.problem = "more than " + std::to_string(USB_ENTRIES_AT_MOST) + " entries";
  // Directory order is unspecified; sorting makes the result the same each time. It is text order,
  // so "1-10" comes before "1-2".
  std::sort(names.begin(), names.end());

  // The interfaces that stand beside the devices, by their device's name.
  std::map<std::string, std::vector<std::string>> beside;
  std::vector<std::string> device_names;
  for (const auto& name : names) {
    if (name.find(':') == std::string::npos) {
      device_names.push_back(name);
    } else if (const std::string owner = usb_interface_owner(name); !owner.empty()) {
      beside[owner].push_back(name);
    }
  }

  std::size_t read = 0;
  for (const auto& name : device_names) {
    // Checked between devices, so one already begun is read to its end and may run slightly past
    // the deadline.
    if (Clock::now() >= deadline) {
      bus.problem = "stopped at the time limit";
      break;
    }
    if (read == USB_DEVICES_AT_MOST) {
      bus.problem = "more than " + std::to_string(USB_DEVICES_AT_MOST) + " devices";
      break;
    }
    const fs::path folder = devices_root / name;
    UsbDevice device;
    device.path = name;
    device.vendor_id = attribute(folder, "idVendor");
    if (device.vendor_id.empty()) continue;  // no USB device's folder
    // Counted after the idVendor test and before the hub test: hubs use up the bound, folders
    // without a vendor do not.
    ++read;
    device.product_id = attribute(folder, "idProduct");
    device.manufacturer = attribute(folder, "manufacturer");
    device.product = attribute(folder, "product");
    device.serial = attribute(folder, "serial");
    device.busnum = usb_number(attribute(folder, "busnum"));
    device.devnum = usb_number(attribute(folder, "devnum"));
    device.device_class = usb_hex_byte(attribute(folder, "bDeviceClass"));

    // Each interface once, whether it stands inside the device's folder,
    // beside it, or both.
    std::map<std::string, fs::path> interfaces;
    bool too_many = false;
    for (const auto& inner : folder_names(folder, USB_ENTRIES_AT_MOST, too_many)) {
      // emplace keeps the first entry for a name, so the folder inside the device wins over the
      // one beside it. The map also puts the interfaces in name order.
      if (inner.find(':') != std::string::npos) interfaces.emplace(inner, folder / inner);
    }
    for (const auto& outer : beside[name]) interfaces.emplace(outer, devices_root / outer);
    for (const auto& [interface_name, interface_folder] : interfaces) {
      if (device.interfaces.size() == USB_INTERFACES_AT_MOST) {
        too_many = true;
        break;
      }
      device.interfaces.push_back(read_interface(interface_name, interface_folder));
    }
    // An earlier problem, such as the cut top folder, is kept rather than replaced by this one.
    if (too_many && bus.problem.empty()) bus.problem = "a device with too many entries";
    // This has to wait until the interfaces are read, because usb_is_hub looks at their classes.
    if (usb_is_hub(device)) continue;

    // With either number unread, `node` stays empty and the access stays NOT_NAMED, but the device
    // is still listed.
    if (device.busnum && device.devnum) {
      device.node = usb_node_path(nodes_root.string(), *device.busnum, *device.devnum);
      device.node_access = node_access(device.node);
    }
    bus.devices.push_back(std::move(device));
  }
  return bus;
}

}  // namespace quorbel
