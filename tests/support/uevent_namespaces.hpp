// The kernel's uevents for real, in namespaces of a test's own: the test
// program runs one of its tests again under `unshare -n -m` (a network
// namespace, where no udev of this computer sees what the test sends, and a
// mount namespace, where a USB fixture tree stands for /sys/bus and
// /dev/bus), and there asks the kernel to send a USB device's uevents: a
// netlink request to the kernel's uevent socket, which a process with
// CAP_SYS_ADMIN may make, and which the kernel sends on to group 1 from
// port 0. A message that a process multicasts to group 1 itself carries its
// own port.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "command.hpp"
#include "usb_tree.hpp"

namespace quorbel::testing {

// Why this program cannot run a test in namespaces of its own and send
// uevents there; "" when it can.
std::string own_namespaces_refusal();

// Runs this program's `test` (a disabled test's full name) again under
// `unshare -n -m`, with `env` in its environment.
CommandResult run_in_own_namespaces(const std::string& test, const std::vector<std::string>& env,
                                    std::chrono::milliseconds limit);

// Within the namespaces: binds the tree's sys/bus over /sys/bus, and its
// dev/bus over /dev/bus where this computer has that folder; "" or what
// failed.
std::string bind_usb_tree(const UsbTree& tree);

// Within the network namespace: brings its loopback up (a new namespace's
// is down), so that 127.0.0.1 answers there; "" or what failed.
std::string loopback_up();

// A USB device's uevent as the kernel words it: "ACTION@DEVPATH", then
// ACTION, DEVPATH, SUBSYSTEM=usb, DEVTYPE ("usb_device" or
// "usb_interface"), BUSNUM and DEVNUM, each ended by a NUL byte.
std::string usb_uevent(const std::string& action, const std::string& devpath,
                       const std::string& devtype = "usb_device", int busnum = 1, int devnum = 8);

// The sysfs path below /devices of the USB device at `path` ("1-3") on
// a laptop's first controller.
std::string usb_devpath(const std::string& path);

// A NETLINK_KOBJECT_UEVENT socket bound to `groups` (1: it hears what goes to
// group 1; 0: nothing); -1, with errno set, when it is refused.
int uevent_socket(unsigned groups);

// Asks the kernel to send `message` to group 1 as its own: a netlink request
// (type 16 or above, NLM_F_REQUEST) to port 0. 0, or the errno.
int kernel_sends(int fd, const std::string& message);

// Multicasts `message` to group 1 itself, as root may: it carries the
// sender's port. 0, or the errno.
int multicast(int fd, const std::string& message);

// The sender's port and the bytes of the next message that `fd` gets within
// `limit`; none when none comes.
std::optional<std::pair<std::uint32_t, std::string>> next_uevent(
    int fd, std::chrono::milliseconds limit = std::chrono::seconds(5));

}  // namespace quorbel::testing
