// Fixture trees of a USB bus laid out as the kernel lays out sysfs, and the
// device nodes below /dev/bus/usb, in a temporary folder: sys_bus() stands
// for /sys/bus and dev_bus() for /dev/bus, to be read by the USB look-up or
// bound over the real ones in a mount namespace of a test's own.
#pragma once

#include <sys/stat.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace quorbel::testing {

struct FixtureInterface {
  std::string interface_class{};  // "ff", as bInterfaceClass holds it
  std::string subclass{};
  std::string protocol{};
  std::string label{};  // the "interface" string; empty: no such file
};

struct FixtureDevice {
  std::string path{};  // "1-3"
  std::string vendor_id{};
  std::string product_id{};
  std::string manufacturer{};  // empty: no such file, as for a device without the string
  std::string product{};
  std::string serial{};
  int busnum = 1;
  int devnum = 2;
  std::string device_class = "00";
  std::vector<FixtureInterface> interfaces{};  // named PATH:1.0, PATH:1.1, ...
  std::optional<mode_t> node_mode = 0664;      // none: no device node
};

// Where the kernel puts the interface folders: inside the device's folder
// and beside it in /sys/bus/usb/devices. Real folders (bindable) may hold
// them in either place or both; LINKED puts the folders below sys/devices,
// as the kernel does, with symbolic links in sys/bus/usb/devices.
enum class UsbLayout { BOTH, INSIDE, BESIDE, LINKED };

class UsbTree {
 public:
  // An empty bus: /sys/bus/usb/devices with nothing in it. `bus` false: no
  // /sys/bus/usb at all, as in a virtual machine.
  explicit UsbTree(UsbLayout layout = UsbLayout::BOTH, bool bus = true);
  ~UsbTree();
  UsbTree(const UsbTree&) = delete;
  UsbTree& operator=(const UsbTree&) = delete;

  // Adds the device; a device whose path has a "." hangs below the device
  // before it ("1-3.2" below "1-3").
  UsbTree& add(const FixtureDevice& device);
  // The root hub "usbB" of bus B: device 1, class 09, with one hub interface.
  UsbTree& add_root_hub(int bus);
  // Unplugs the device: its folder, its interfaces beside it and their
  // links go, as the kernel removes them (its device node is left).
  UsbTree& remove(const std::string& path);

  // Opened to every account, for an agent run as another one.
  void open_to_all() const;

  const std::filesystem::path& root() const { return root_; }
  std::filesystem::path sys_bus() const { return root_ / "sys" / "bus"; }
  std::filesystem::path devices() const { return sys_bus() / "usb" / "devices"; }
  std::filesystem::path dev_bus() const { return root_ / "dev" / "bus"; }
  std::filesystem::path nodes() const { return dev_bus() / "usb"; }
  // The device's folder, where its attributes are written.
  std::filesystem::path folder(const std::string& path) const;

 private:
  std::filesystem::path root_;
  UsbLayout layout_;
};

// A laptop's own bus: root hubs usb1 and usb2, a hub 1-2, a dock's hub 1-4
// (class 00 with a hub interface), a keyboard 1-1, a webcam 1-5 and
// Bluetooth 1-10. Device numbers 8 and above are free.
void add_laptop(UsbTree& tree);

// Devices as they are found on laptops and phones, for the trees of tests.
FixtureDevice keyboard(const std::string& path, int devnum);
FixtureDevice webcam(const std::string& path, int devnum);
FixtureDevice bluetooth(const std::string& path, int devnum);
// A Pixel 7 with MTP only, with MTP and adb, and in fastboot; its serial is
// 0123456789ABCDEF.
FixtureDevice pixel_mtp(const std::string& path, int devnum);
FixtureDevice pixel_adb(const std::string& path, int devnum);
FixtureDevice pixel_fastboot(const std::string& path, int devnum);

}  // namespace quorbel::testing
