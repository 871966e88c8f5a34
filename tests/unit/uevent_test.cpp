// The kernel's uevents as the watch reads them: which messages are whole
// kernel messages, and which of those are about a USB device.
#include "tooling/watch/uevent.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace quorbel {
namespace {

using namespace std::string_literals;

// A phone plugged in, as the kernel announces it: the header, then its
// fields, each ended by a NUL.
const std::string PHONE_ADD =
    "add@/devices/pci0000:00/0000:00:14.0/usb1/1-3\0"
    "ACTION=add\0"
    "DEVPATH=/devices/pci0000:00/0000:00:14.0/usb1/1-3\0"
    "SUBSYSTEM=usb\0"
    "MAJOR=189\0"
    "MINOR=7\0"
    "DEVNAME=bus/usb/001/008\0"
    "DEVTYPE=usb_device\0"
    "PRODUCT=18d1/4ee7/440\0"
    "TYPE=0/0/0\0"
    "BUSNUM=001\0"
    "DEVNUM=008\0"
    "SEQNUM=4711\0"s;

// Each case pairs raw bytes with two answers: what parse_uevent makes of them, and whether that is
// a USB device's event. A refusal is always of the whole message, even when its first fields are
// good, so a half-read event cannot reach the device check.
TEST(Uevent, KernelMessagesAreReadAndUsbDevicesToldApart) {
  const struct {
    const char* what;
    // These are strings with the s suffix because NULs divide the fields; a plain literal would
    // end at the first one. The substr(size - 3) case drops "11" and the closing NUL, so the
    // message ends in "SEQNUM=47" with nothing to show that the value was cut.
    std::string message;
    // The order is action, path, SUBSYSTEM, DEVTYPE. Action and path come from the header, so a
    // header alone is a whole message; a field that is absent reads as "", as DEVTYPE does for
    // veth0.
    std::optional<Uevent> read;
    // The action plays no part: add, remove and bind are all true. It takes both "usb" and
    // "usb_device", so an interface of the same phone is false.
    bool usb_device;
  } cases[] = {
      {"a phone plugged in", PHONE_ADD,
       Uevent{"add", "/devices/pci0000:00/0000:00:14.0/usb1/1-3", "usb", "usb_device"}, true},
      {"a phone unplugged",
       "remove@/devices/pci0000:00/0000:00:14.0/usb1/1-3\0ACTION=remove\0"
       "DEVPATH=/devices/pci0000:00/0000:00:14.0/usb1/1-3\0SUBSYSTEM=usb\0"
       "DEVTYPE=usb_device\0SEQNUM=4712\0"s,
       Uevent{"remove", "/devices/pci0000:00/0000:00:14.0/usb1/1-3", "usb", "usb_device"}, true},
      {"a driver bound to the phone",
       "bind@/devices/pci0000:00/0000:00:14.0/usb1/1-3\0ACTION=bind\0SUBSYSTEM=usb\0"
       "DEVTYPE=usb_device\0DRIVER=usb\0"s,
       Uevent{"bind", "/devices/pci0000:00/0000:00:14.0/usb1/1-3", "usb", "usb_device"}, true},
      {"one of the phone's interfaces: not a device",
       "add@/devices/pci0000:00/0000:00:14.0/usb1/1-3/1-3:1.0\0ACTION=add\0SUBSYSTEM=usb\0"
       "DEVTYPE=usb_interface\0INTERFACE=255/66/1\0"s,
       Uevent{"add", "/devices/pci0000:00/0000:00:14.0/usb1/1-3/1-3:1.0", "usb", "usb_interface"},
       false},
      {"a network device",
       "add@/devices/virtual/net/veth0\0ACTION=add\0SUBSYSTEM=net\0INTERFACE=veth0\0"s,
       Uevent{"add", "/devices/virtual/net/veth0", "net", ""}, false},
      {"a header alone", "change@/devices/system/cpu/cpu1\0"s,
       Uevent{"change", "/devices/system/cpu/cpu1", "", ""}, false},
      {"udev's own message, with its binary header",
       "libudev\0\xfe\xed\xca\xfe\x28\0\0\0ACTION=add\0SUBSYSTEM=usb\0DEVTYPE=usb_device\0"s,
       std::nullopt, false},
      {"cut short: the last field has no NUL", PHONE_ADD.substr(0, PHONE_ADD.size() - 3),
       std::nullopt, false},
      {"cut within the header", "add@/devices/pci00"s, std::nullopt, false},
      {"empty", ""s, std::nullopt, false},
      {"no @ in the header", "add /devices/x\0SUBSYSTEM=usb\0"s, std::nullopt, false},
      {"no action", "@/devices/x\0SUBSYSTEM=usb\0"s, std::nullopt, false},
      {"a path that is not one", "add@devices/x\0SUBSYSTEM=usb\0"s, std::nullopt, false},
      {"a field without =", "add@/devices/x\0SUBSYSTEM=usb\0garbage\0DEVTYPE=usb_device\0"s,
       std::nullopt, false},
      {"a field with an empty key", "add@/devices/x\0=usb\0"s, std::nullopt, false},
      {"two NULs in a row", "add@/devices/x\0\0SUBSYSTEM=usb\0"s, std::nullopt, false},
      {"ACTION says otherwise than the header",
       "add@/devices/x\0ACTION=remove\0SUBSYSTEM=usb\0DEVTYPE=usb_device\0"s, std::nullopt, false},
      {"DEVPATH says otherwise than the header",
       "add@/devices/x\0DEVPATH=/devices/y\0SUBSYSTEM=usb\0DEVTYPE=usb_device\0"s, std::nullopt,
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto read = parse_uevent(c.message);
    EXPECT_EQ(read, c.read);
    // The && keeps an empty optional from being dereferenced and makes a refused message count as
    // no device event.
    EXPECT_EQ(read && usb_device_event(*read), c.usb_device);
  }
}

TEST(Uevent, AMessageOfTooManyFieldsIsNotRead) {
  std::string message = "add@/devices/x\0SUBSYSTEM=usb\0DEVTYPE=usb_device\0"s;
  // Two fields so far: up to the bound, it is read.
  for (std::size_t i = 2; i < UEVENT_FIELDS_AT_MOST; ++i) {
    // With i = 2 this adds "K2=v" and its NUL. Starting at the two fields already there, the loop
    // ends with exactly UEVENT_FIELDS_AT_MOST of them.
    message.append("K").append(std::to_string(i)).append("=v").push_back('\0');
  }
  ASSERT_TRUE(parse_uevent(message));
  EXPECT_TRUE(usb_device_event(*parse_uevent(message)));
  // The added field is well formed, with its = and its NUL, so the count alone can be the reason
  // for the refusal.
  message += "ONE=more"s + '\0';
  EXPECT_EQ(parse_uevent(message), std::nullopt);
}

}  // namespace
}  // namespace quorbel
