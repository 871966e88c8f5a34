#include "tooling/status/usb_devices.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <utility>

namespace quorbel {

namespace {

constexpr int VENDOR_SPECIFIC = 0xff;
constexpr int ADB_SUBCLASS = 0x42;
constexpr int ADB_PROTOCOL = 0x01;
constexpr int FASTBOOT_PROTOCOL = 0x03;
constexpr int STILL_IMAGE = 0x06;  // PTP, and MTP that extends it

// The makers of Android phones and tablets in the "USB Vendor IDs" table of
// Android's developer documentation (the page "Using Hardware Devices",
// developer.android.com/tools/device.html), named as there but for MTK
// (MediaTek) and Sony Ericsson (Sony). The table's makers of computers and
// of their parts (Dell, Foxconn, Fujitsu, Garmin-Asus, Gigabyte, Intel,
// NEC, Nvidia, OTGV, Pegatron, Philips, PMC-Sierra, Qualcomm, Sony's 054c,
// Toshiba) are left out: their ids are on a laptop's own bus, in its
// Bluetooth, camera, modem or card reader. A kept maker's keyboard or disk
// is told by its interfaces (usb_is_peripheral).
constexpr std::array<std::pair<std::string_view, std::string_view>, 22> PHONE_MAKERS = {{
    {"0482", "Kyocera"},   {"04dd", "Sharp"},   {"04e8", "Samsung"},  {"0502", "Acer"},
    {"0b05", "ASUS"},      {"0bb4", "HTC"},     {"0e8d", "MediaTek"}, {"0fce", "Sony"},
    {"1004", "LG"},        {"109b", "Hisense"}, {"10a9", "Pantech"},  {"12d1", "Huawei"},
    {"17ef", "Lenovo"},    {"18d1", "Google"},  {"19d2", "ZTE"},      {"1f53", "SK Telesys"},
    {"201e", "Haier"},     {"2080", "Nook"},    {"2116", "KT Tech"},  {"22b8", "Motorola"},
    {"2340", "Teleepoch"}, {"24e3", "K-Touch"},
}};

// Interface classes that phones do not offer as the computer's device but
// peripherals do: audio, HID, printer, mass storage, smart card, video, and
// the wireless controller class of Bluetooth (e0/01/01).
bool peripheral_interface(const UsbInterface& interface) {
  switch (interface.interface_class.value_or(-1)) {
    case 0x01:  // audio
    case 0x03:  // HID
    case 0x07:  // printer
    case 0x08:  // mass storage
    case 0x0b:  // smart card
    case 0x0e:  // video
      return true;
    case 0xe0:
      return interface.subclass == 0x01 && interface.protocol == 0x01;
    default:
      return false;
  }
}

std::string lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// The position of the device's record in adb's list: the record whose usb:
// path is the device's path, else the first record without a path (adb
// prints none for some devices) with the device's serial. Phones of one
// cheap make may share a serial; their paths tell them apart.
std::optional<std::size_t> record_of(const UsbDevice& device,
                                     const std::vector<DeviceRecord>& records) {
  for (std::size_t i = 0; i < records.size(); ++i) {
    if (!records[i].usb.empty() && records[i].usb == device.path) return i;
  }
  if (device.serial.empty()) return std::nullopt;
  for (std::size_t i = 0; i < records.size(); ++i) {
    if (records[i].usb.empty() && records[i].serial == device.serial) return i;
  }
  return std::nullopt;
}

UsbSituation situation_of(const UsbDeviceFact& fact, bool list_answered) {
  if (fact.adb_record) return UsbSituation::LISTED;
  if (fact.fastboot) return UsbSituation::FASTBOOT;
  if (fact.adb) {
    switch (fact.device.node_access) {
      case NodeAccess::FORBIDDEN:
        return UsbSituation::NO_PERMISSION;
      case NodeAccess::MISSING:
        return UsbSituation::NO_NODE;
      case NodeAccess::OPEN:
      case NodeAccess::NOT_NAMED:
        break;
    }
    return list_answered ? UsbSituation::NOT_LISTED : UsbSituation::LIST_UNANSWERED;
  }
  return looks_like_a_phone(fact) ? UsbSituation::DEBUGGING_OFF : UsbSituation::NOT_A_PHONE;
}

}  // namespace

UsbRole usb_role(const UsbInterface& interface) {
  const int cls = interface.interface_class.value_or(-1);
  const int sub = interface.subclass.value_or(-1);
  const int protocol = interface.protocol.value_or(-1);
  if (cls == VENDOR_SPECIFIC && sub == ADB_SUBCLASS) {
    if (protocol == ADB_PROTOCOL) return UsbRole::ADB;
    if (protocol == FASTBOOT_PROTOCOL) return UsbRole::FASTBOOT;
  }
  if (cls == STILL_IMAGE && sub == 0x01 && protocol == 0x01) return UsbRole::MTP;
  // Android's own MTP function is vendor specific; many other devices'
  // interfaces are ff/ff/00 too, so only its name tells.
  if (cls == VENDOR_SPECIFIC && sub == VENDOR_SPECIFIC && protocol == 0x00 &&
      interface.label == "MTP") {
    return UsbRole::MTP;
  }
  return UsbRole::OTHER;
}

std::optional<std::string> phone_maker(std::string_view vendor_id) {
  const std::string id = lower(vendor_id);
  for (const auto& [maker_id, maker] : PHONE_MAKERS) {
    if (maker_id == id) return std::string(maker);
  }
  return std::nullopt;
}

bool usb_is_peripheral(const UsbDevice& device) {
  if (device.device_class == 0xe0) return true;  // Bluetooth
  return std::any_of(device.interfaces.begin(), device.interfaces.end(), &peripheral_interface);
}

bool looks_like_a_phone(const UsbDeviceFact& fact) {
  return fact.adb || fact.fastboot || fact.mtp || (fact.maker && !usb_is_peripheral(fact.device));
}

UsbFacts usb_facts(UsbBus bus, const std::vector<DeviceRecord>& records, bool list_answered) {
  UsbFacts facts;
  for (auto& device : bus.devices) {
    UsbDeviceFact fact;
    for (const auto& interface : device.interfaces) {
      switch (usb_role(interface)) {
        case UsbRole::ADB:
          fact.adb = true;
          break;
        case UsbRole::FASTBOOT:
          fact.fastboot = true;
          break;
        case UsbRole::MTP:
          fact.mtp = true;
          break;
        case UsbRole::OTHER:
          break;
      }
    }
    fact.maker = phone_maker(device.vendor_id);
    fact.adb_record = record_of(device, records);
    if (fact.adb_record) fact.adb_serial = records[*fact.adb_record].serial;
    fact.device = std::move(device);
    fact.situation = situation_of(fact, list_answered);
    facts.devices.push_back(std::move(fact));
  }
  bus.devices.clear();
  facts.bus = std::move(bus);

  const bool phone_on_bus =
      std::any_of(facts.devices.begin(), facts.devices.end(), &looks_like_a_phone);
  const bool adb_lists_usb = std::any_of(records.begin(), records.end(),
                                         [](const DeviceRecord& r) { return !r.usb.empty(); });
  facts.nothing_like_a_phone =
      facts.bus.present && facts.bus.problem.empty() && !phone_on_bus && !adb_lists_usb;
  return facts;
}

const UsbDeviceFact* usb_device_of(const UsbFacts& facts, std::size_t record) {
  for (const auto& fact : facts.devices) {
    if (fact.adb_record == record) return &fact;
  }
  return nullptr;
}

}  // namespace quorbel
