/*
 * Turns facts already gathered about the USB bus into English words and fixed names, without
 * reading the bus or keeping any state. A device's description is built from optional parts that
 * are collected in a vector and then joined, so an absent part leaves no stray separator. Advice
 * is chosen by the device's situation alone, and the device's other facts fill in the details. The
 * bus as a whole gets a text of its own. The desktop's tooltip and notifications reuse the name,
 * advice and bus text, so a change of wording here shows there too.
 */
#include "tooling/status_page/usb_words.hpp"

#include <vector>

namespace quorbel {

namespace {

std::string joined(const std::vector<std::string>& parts, const std::string& between) {
  std::string text;
  // The separator goes in only once some text stands, so {"adb", "MTP or PTP"} gives "adb, MTP or
  // PTP" and an empty list gives "". An empty part after the first would still bring a separator,
  // which is why callers push non-empty parts.
  for (const auto& part : parts) text += (text.empty() ? "" : between) + part;
  return text;
}

// The result fills the parentheses in the DEBUGGING_OFF advice; with neither a maker nor MTP it is
// "", and they would stand empty.
std::string looks_like_a_phone_because(const UsbDeviceFact& fact) {
  std::vector<std::string> why;
  if (fact.maker) why.push_back("made by " + *fact.maker + ", a maker of Android phones");
  if (fact.mtp) why.push_back("offers MTP or PTP");
  return joined(why, ", ");
}

}  // namespace

std::string usb_device_name(const UsbDevice& device) {
  std::vector<std::string> parts;
  if (!device.manufacturer.empty()) parts.push_back(device.manufacturer);
  if (!device.product.empty()) parts.push_back(device.product);
  return joined(parts, " ");
}

std::string usb_device_text(const UsbDevice& device) {
  std::string name = usb_device_name(device);
  if (name.empty()) name = "a USB device";
  // The ids and the USB path go in whatever the device tells, so the parentheses are never empty;
  // serial and node are left out when unknown.
  std::vector<std::string> details = {device.vendor_id + ":" + device.product_id};
  if (!device.serial.empty()) details.push_back("serial " + device.serial);
  details.push_back("USB path " + device.path);
  if (!device.node.empty()) details.push_back(device.node);
  return name + " (" + joined(details, ", ") + ")";
}

std::string usb_offers_text(const UsbDeviceFact& fact) {
  std::vector<std::string> offers;
  if (fact.adb) offers.push_back("adb");
  if (fact.fastboot) offers.push_back("fastboot");
  if (fact.mtp) offers.push_back("MTP or PTP");
  return offers.empty() ? "nothing of a phone's" : joined(offers, ", ");
}

std::string usb_situation_name(UsbSituation situation) {
  switch (situation) {
    case UsbSituation::LISTED:
      return "listed";
    case UsbSituation::NO_PERMISSION:
      return "no_permission";
    case UsbSituation::NO_NODE:
      return "no_node";
    case UsbSituation::NOT_LISTED:
      return "not_listed";
    case UsbSituation::LIST_UNANSWERED:
      return "list_unanswered";
    case UsbSituation::FASTBOOT:
      return "fastboot";
    case UsbSituation::DEBUGGING_OFF:
      return "debugging_off";
    case UsbSituation::NOT_A_PHONE:
      // Leaves the switch for the return below it, which also answers a value outside the enum.
      // Having no default label lets a compiler warn when a new situation is not handled.
      break;
  }
  return "not_a_phone";
}

// Gives a fragment with a small first letter and no full stop, to follow a device's name; the
// desktop passes it through as_sentence(). Keep new texts in that form.
std::string usb_advice(const UsbDeviceFact& fact) {
  const std::string& node = fact.device.node;
  switch (fact.situation) {
    case UsbSituation::LISTED:
      // The one advice that holds a serial. The desktop's bus_need() asks for advice before it
      // looks at the situation, but drops this one, so the serial is not shown there.
      return "adb lists it as " + fact.adb_serial.value_or("");
    case UsbSituation::NO_PERMISSION:
      return "offers adb, but this account has no permission to open its device node " + node +
             ", so adb cannot list it: install the udev rules of Debian's "
             "android-sdk-platform-tools-common (sudo apt install "
             "android-sdk-platform-tools-common), add yourself to the plugdev group (sudo "
             "usermod -aG plugdev $USER, then log out and in again), then unplug the phone and "
             "plug it in again";
    case UsbSituation::NO_NODE:
      return "offers adb, but there is no device node " + node +
             " for it, so adb cannot open it: this system's /dev/bus/usb does not hold it (a "
             "container or sandbox that does not share the computer's USB devices?); unplug the "
             "phone and plug it in again";
    case UsbSituation::NOT_LISTED:
      return "offers adb and this account may open it, but adb does not list it: restart the "
             "adb server (adb kill-server; the next adb command starts it again), or the adb "
             "server that runs is of another adb version or of another account: the adb section "
             "says which server runs";
    // The desktop has its own words for this situation, since there no list may have been asked
    // for at all.
    case UsbSituation::LIST_UNANSWERED:
      return "offers adb; whether adb lists it is not known, as adb's device list did not answer";
    case UsbSituation::FASTBOOT:
      return "in fastboot, the phone's bootloader, where adb cannot reach it: boot the phone "
             "normally (choose Start in its bootloader menu with the volume and power keys, or "
             "hold the power key until it restarts), then unlock it";
    case UsbSituation::DEBUGGING_OFF:
      return "looks like a phone (" + looks_like_a_phone_because(fact) +
             ") but offers no adb: USB debugging is off. On the phone, turn on Developer options "
             "(Settings > About phone: tap Build number seven times), then turn on \"USB "
             "debugging\" in Developer options, and allow this computer when the phone asks";
    case UsbSituation::NOT_A_PHONE:
      break;
  }
  const std::string text = "not a phone: it offers no adb, fastboot, MTP or PTP";
  // A known maker of phones also makes other devices, so the maker is named here to explain why it
  // did not count.
  if (fact.maker) {
    return text + ", and though made by " + *fact.maker +
           ", it is a keyboard, mouse, camera, sound, storage, printer or Bluetooth device";
  }
  return text + ", and its maker is none that the agent knows for Android phones";
}

std::string node_access_name(NodeAccess access) {
  switch (access) {
    case NodeAccess::OPEN:
      return "open";
    case NodeAccess::FORBIDDEN:
      return "forbidden";
    case NodeAccess::MISSING:
      return "missing";
    case NodeAccess::NOT_NAMED:
      break;
  }
  return "not_named";
}

// The checks run in order and the first that holds is the one told. Unlike usb_advice(), these are
// whole sentences, which the desktop appends as they stand.
std::optional<std::string> usb_bus_text(const UsbFacts& facts) {
  if (!facts.bus.present) {
    return "This computer has no USB bus to read: /sys/bus/usb is missing, as in a virtual "
           "machine or container that no USB device is passed through to. Plug the phone into "
           "the computer that runs the agent, or pass it through to this one.";
  }
  if (facts.nothing_like_a_phone) {
    return "Nothing is plugged in that looks like a phone: no USB device offers adb, fastboot, MTP "
           "or PTP, or comes from a maker of Android phones. If a phone is plugged in, try another "
           "cable (charge-only cables carry no data) or another USB port, and unlock the phone; if "
           "it asks what the USB connection is for, choose File transfer.";
  }
  if (!facts.bus.problem.empty()) {
    // The full stop is added here, so the problem's own text should come without one.
    return "The USB bus was not read whole: " + facts.bus.problem + ".";
  }
  return std::nullopt;
}

}  // namespace quorbel
