/*
 * Builds an imitation of sysfs and of the USB device nodes in a temporary folder. The constructor
 * makes the empty bus, add() writes a device's attributes, interfaces, links and node, and the
 * destructor deletes the whole tree. add() and remove() both ask folder() where a device lives, so
 * the layout chosen at construction decides every path. The functions at the end only describe
 * devices; nothing reaches the disk until add() gets the description.
 */
#include "usb_tree.hpp"

#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <stdexcept>

#include "files.hpp"

namespace quorbel::testing {

namespace fs = std::filesystem;

namespace {

// The kernel's attributes end with a newline.
void attribute(const fs::path& folder, const std::string& name, const std::string& value) {
  write_file(folder / name, value + "\n");
}

// The width is a minimum: 8 becomes "008", while 1000 keeps its four digits.
std::string three_digits(int number) {
  char text[8];
  std::snprintf(text, sizeof text, "%03d", number);
  return text;
}

// The device that a device hangs below: "1-3" for "1-3.2", "usb1" for "1-3".
std::string parent_of(const std::string& path) {
  // The last dot is cut first, so "1-3.2.4" hangs below "1-3.2". Without a dot the device sits on
  // a port of the root hub, which the number before the hyphen names: "1-10" gives "usb1".
  const auto dot = path.rfind('.');
  if (dot != std::string::npos) return path.substr(0, dot);
  return "usb" + path.substr(0, path.find('-'));
}

// What every device folder holds besides its descriptor: folders and files
// that the look-up must pass over.
void kernel_extras(const fs::path& folder) {
  fs::create_directories(folder / "power");
  attribute(folder / "power", "control", "auto");
  fs::create_directories(folder / "ep_00");
  attribute(folder, "speed", "480");
  attribute(folder, "bConfigurationValue", "1");
}

// Memory, as sysfs is, unless TMPDIR says otherwise: a tree is hundreds of
// tiny files, which a busy disk makes slow to write.
fs::path tree_parent() {
  const char* tmpdir = std::getenv("TMPDIR");
  if ((tmpdir == nullptr || *tmpdir == '\0') && access("/dev/shm", W_OK | X_OK) == 0) {
    return "/dev/shm";
  }
  return fs::temp_directory_path();
}

}  // namespace

UsbTree::UsbTree(UsbLayout layout, bool bus) : layout_(layout) {
  // mkdtemp replaces the X's in place, so it needs a string it may write to, and afterwards the
  // pattern is the real path. The folder starts with mode 0700, which open_to_all() widens.
  std::string pattern = (tree_parent() / "quorbel-usb-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  root_ = pattern;
  // These two exist even when `bus` is false, so that both can still be bound; only the usb
  // folders below them are missing.
  fs::create_directories(sys_bus());
  fs::create_directories(dev_bus());
  if (bus) {
    fs::create_directories(devices());
    fs::create_directories(nodes());
  }
}

UsbTree::~UsbTree() {
  // With an error code a failed removal does not throw; an exception leaving a destructor would
  // end the test program.
  std::error_code ignored;
  fs::remove_all(root_, ignored);
}

fs::path UsbTree::folder(const std::string& path) const {
  if (layout_ != UsbLayout::LINKED) return devices() / path;
  // Below the host controller, each device inside the one it hangs below.
  fs::path below = root_ / "sys" / "devices" / "pci0000:00" / "0000:00:14.0";
  // Climbs from the device to its root hub, then joins the names in reverse: "1-3.2" gives the
  // chain "1-3.2", "1-3", "usb1" and so the folder .../usb1/1-3/1-3.2. The loop ends because a
  // path without a dot yields a "usb" name.
  std::vector<std::string> chain = {path};
  while (!chain.back().starts_with("usb")) chain.push_back(parent_of(chain.back()));
  for (auto it = chain.rbegin(); it != chain.rend(); ++it) below /= *it;
  return below;
}

UsbTree& UsbTree::add(const FixtureDevice& device) {
  const fs::path folder = this->folder(device.path);
  fs::create_directories(folder);
  attribute(folder, "idVendor", device.vendor_id);
  attribute(folder, "idProduct", device.product_id);
  if (!device.manufacturer.empty()) attribute(folder, "manufacturer", device.manufacturer);
  if (!device.product.empty()) attribute(folder, "product", device.product);
  if (!device.serial.empty()) attribute(folder, "serial", device.serial);
  attribute(folder, "busnum", std::to_string(device.busnum));
  attribute(folder, "devnum", std::to_string(device.devnum));
  attribute(folder, "bDeviceClass", device.device_class);
  kernel_extras(folder);

  // A root hub's interfaces are named after port 0 of its bus.
  const std::string owner =
      device.path.starts_with("usb") ? device.path.substr(3) + "-0" : device.path;
  std::vector<std::string> interface_names;
  for (std::size_t i = 0; i < device.interfaces.size(); ++i) {
    const FixtureInterface& wanted = device.interfaces[i];
    // The 1 before the dot agrees with the bConfigurationValue from kernel_extras(). The second
    // interface of "1-3" is "1-3:1.1", the first of "usb1" is "1-0:1.0".
    const std::string name = owner + ":1." + std::to_string(i);
    interface_names.push_back(name);
    std::vector<fs::path> places;
    // BOTH gets two real copies, INSIDE and LINKED one in the device's folder, BESIDE one next to
    // it. What LINKED shows beside the device are the links made further down.
    if (layout_ != UsbLayout::BESIDE) places.push_back(folder / name);
    if (layout_ == UsbLayout::BOTH || layout_ == UsbLayout::BESIDE) {
      places.push_back(devices() / name);
    }
    for (const auto& place : places) {
      fs::create_directories(place / "power");
      attribute(place, "bInterfaceClass", wanted.interface_class);
      attribute(place, "bInterfaceSubClass", wanted.subclass);
      attribute(place, "bInterfaceProtocol", wanted.protocol);
      attribute(place, "bNumEndpoints", "02");
      if (!wanted.label.empty()) attribute(place, "interface", wanted.label);
    }
  }

  if (layout_ == UsbLayout::LINKED) {
    // As the kernel links them: ../../../devices/pci0000:00/...
    const fs::path up = fs::path("..") / ".." / "..";
    // The link lies in sys/bus/usb/devices, so three steps up reach sys, and the rest is the
    // device's path from there.
    fs::create_directory_symlink(up / fs::relative(folder, root_ / "sys"), devices() / device.path);
    for (const auto& name : interface_names) {
      fs::create_directory_symlink(up / fs::relative(folder / name, root_ / "sys"),
                                   devices() / name);
    }
  }

  if (device.node_mode) {
    const fs::path node = nodes() / three_digits(device.busnum) / three_digits(device.devnum);
    fs::create_directories(node.parent_path());
    // The node is an ordinary empty file, not a character device. chmod then sets the exact mode,
    // whatever the umask is.
    write_file(node, "");
    if (chmod(node.c_str(), *device.node_mode) != 0) throw std::runtime_error("chmod failed");
  }
  return *this;
}

UsbTree& UsbTree::add_root_hub(int bus) {
  return add({.path = "usb" + std::to_string(bus),
              .vendor_id = "1d6b",
              .product_id = "0002",
              .manufacturer = "Linux 6.1.0-18-amd64 xhci-hcd",
              .product = "xHCI Host Controller",
              .serial = "0000:00:14.0",
              .busnum = bus,
              .devnum = 1,
              .device_class = "09",
              .interfaces = {{"09", "00", "00", ""}}});
}

UsbTree& UsbTree::remove(const std::string& path) {
  // Collected first and removed afterwards, because it is unspecified whether a running directory
  // iterator notices changes to its folder.
  std::vector<fs::path> gone;
  for (const auto& entry : fs::directory_iterator(devices())) {
    const std::string name = entry.path().filename().string();
    // The colon lets "1-1" match its interface "1-1:1.0" but not the device "1-10".
    if (name == path || name.starts_with(path + ":")) gone.push_back(entry.path());
  }
  // remove_all() deletes a link and not its target, so LINKED needs the real folder named as well.
  // In the other layouts the folder is already in the list, and removing a missing path a second
  // time is no error.
  gone.push_back(folder(path));
  for (const auto& place : gone) fs::remove_all(place);
  return *this;
}

void UsbTree::open_to_all() const {
  fs::permissions(root_, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                             fs::perms::others_read | fs::perms::others_exec);
}

void add_laptop(UsbTree& tree) {
  tree.add_root_hub(1).add_root_hub(2);
  tree.add({.path = "1-2",
            .vendor_id = "05e3",
            .product_id = "0610",
            .product = "USB2.1 Hub",
            .devnum = 2,
            .device_class = "09",
            .interfaces = {{"09", "00", "02", ""}}});
  tree.add({.path = "1-4",
            .vendor_id = "17ef",
            .product_id = "a391",
            .manufacturer = "Lenovo",
            .product = "USB2.0 Hub",
            .devnum = 5,
            .interfaces = {{"09", "00", "00", ""}}});
  tree.add(keyboard("1-1", 3)).add(webcam("1-5", 4)).add(bluetooth("1-10", 6));
}

FixtureDevice keyboard(const std::string& path, int devnum) {
  return {.path = path,
          .vendor_id = "046d",
          .product_id = "c31c",
          .manufacturer = "Logitech",
          .product = "USB Keyboard",
          .devnum = devnum,
          .interfaces = {{"03", "01", "01", ""}, {"03", "00", "00", ""}}};
}

FixtureDevice webcam(const std::string& path, int devnum) {
  return {.path = path,
          .vendor_id = "04f2",
          .product_id = "b6dd",
          .manufacturer = "Chicony Electronics Co.,Ltd.",
          .product = "Integrated Camera",
          .serial = "0001",
          .devnum = devnum,
          .device_class = "ef",
          .interfaces = {{"0e", "01", "00", "Integrated Camera"}, {"0e", "02", "00", ""}}};
}

// No manufacturer, product or serial is set, so add() writes none of those files: the case of a
// device without strings.
FixtureDevice bluetooth(const std::string& path, int devnum) {
  return {.path = path,
          .vendor_id = "8087",
          .product_id = "0026",
          .devnum = devnum,
          .device_class = "e0",
          .interfaces = {{"e0", "01", "01", ""}, {"e0", "01", "01", ""}}};
}

FixtureDevice pixel_mtp(const std::string& path, int devnum) {
  return {.path = path,
          .vendor_id = "18d1",
          .product_id = "4ee1",
          .manufacturer = "Google",
          .product = "Pixel 7",
          .serial = "0123456789ABCDEF",
          .devnum = devnum,
          .interfaces = {{"ff", "ff", "00", "MTP"}}};
}

// Starts from the MTP phone, so the serial stays the same while the product id changes. The
// appended interface comes second and is therefore named PATH:1.1.
FixtureDevice pixel_adb(const std::string& path, int devnum) {
  FixtureDevice device = pixel_mtp(path, devnum);
  device.product_id = "4ee2";
  device.interfaces.push_back({"ff", "42", "01", "ADB Interface"});
  return device;
}

// Its interface differs from the adb one in the protocol, "03" instead of "01", and in the label.
FixtureDevice pixel_fastboot(const std::string& path, int devnum) {
  return {.path = path,
          .vendor_id = "18d1",
          .product_id = "4ee0",
          .manufacturer = "Google",
          .product = "Android",
          .serial = "0123456789ABCDEF",
          .devnum = devnum,
          .interfaces = {{"ff", "42", "03", "fastboot"}}};
}

}  // namespace quorbel::testing
