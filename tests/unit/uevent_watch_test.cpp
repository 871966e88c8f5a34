// The device watch and the kernel's uevents, for real: in a network
// namespace of the test's own (unshare -n), where no udev of this computer
// sees what the test sends, and a mount namespace (-m) where a fixture tree
// stands for /sys/bus and /dev/bus. The test asks the kernel to send a USB
// device's add and remove (a netlink request to the kernel's uevent socket,
// which a process with CAP_SYS_ADMIN may make: the kernel sends it on to
// group 1 from port 0) and sees the watch's state change, after one look
// per burst; a message that a process multicasts to group 1 itself carries
// its own port, and changes nothing.
#include <gtest/gtest.h>
#include <linux/netlink.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "command.hpp"
#include "tooling/commands/fd.hpp"
#include "tooling/status/usb_bus.hpp"
#include "tooling/watch/device_watch.hpp"
#include "tooling/watch/watch_limits.hpp"
#include "uevent_namespaces.hpp"
#include "usb_tree.hpp"

namespace quorbel::testing {
namespace {

using namespace std::chrono_literals;
using namespace std::string_literals;
using Clock = std::chrono::steady_clock;

constexpr const char* INSIDE = "QUORBEL_WATCH_IN_NAMESPACE";

const std::string PHONE_PATH = usb_devpath("1-3");

// The message the kernel sends for the phone at 1-3 (`devtype`
// "usb_device" or "usb_interface").
std::string uevent(const std::string& action, const std::string& devpath = PHONE_PATH,
                   const std::string& devtype = "usb_device") {
  return usb_uevent(action, devpath, devtype);
}

Fd netlink_socket(unsigned groups) {
  Fd fd(uevent_socket(groups));
  if (fd.get() < 0) ADD_FAILURE() << "no uevent socket: " << std::strerror(errno);
  return fd;
}

// The port of the next message the listener gets, and the message.
std::pair<std::optional<__u32>, std::string> next_message(int fd) {
  auto message = next_uevent(fd);
  if (!message) return {std::nullopt, ""};
  return {message->first, std::move(message->second)};
}

bool readable(int fd) {
  pollfd ready{fd, POLLIN, 0};
  return poll(&ready, 1, 5000) == 1;
}

// Run by UeventWatch.KernelUeventsInNamespacesOfItsOwn, inside the
// namespaces; disabled elsewhere.
TEST(UeventWatch, DISABLED_InsideTheNamespaces) {
  if (std::getenv(INSIDE) == nullptr) GTEST_SKIP() << "run inside the namespaces only";
  UsbTree tree;
  add_laptop(tree);
  const bool dev_bus = std::filesystem::is_directory("/dev/bus");
  ASSERT_EQ(bind_usb_tree(tree), "");

  WatchConfig config;
  config.usb_devices_root = std::string(USB_DEVICES_ROOT);
  config.usb_nodes_root = dev_bus ? std::string(USB_NODES_ROOT) : tree.nodes().string();
  config.adb_port = 5037;  // no loopback in this network namespace: no server
  config.adb_version = 41;
  config.account = getuid();
  DeviceWatch watch(config);
  ASSERT_EQ(watch.uevent_problem(), "");
  ASSERT_EQ(watch.state().kind, DeskKind::NO_DEVICE);
  ASSERT_NE(watch.state().text.find("cable"), std::string::npos) << watch.state().text;

  const Fd listener = netlink_socket(1);  // sees every message to group 1
  const Fd sender = netlink_socket(0);

  // A phone with USB debugging off is plugged in: the tree shows it, but
  // the watch reads the bus only on the kernel's word.
  tree.add(pixel_mtp("1-3", 8));

  // 1. A process's own multicast to group 1.
  ASSERT_EQ(multicast(sender.get(), uevent("add")), 0) << std::strerror(errno);
  const auto [own_port, own] = next_message(listener.get());
  ASSERT_TRUE(own_port) << "the multicast did not come";
  EXPECT_NE(*own_port, 0u) << "it carries the sender's port";
  EXPECT_EQ(own, uevent("add"));
  ASSERT_TRUE(readable(watch.fd())) << "the watch's socket got it too";
  const Clock::time_point t0 = Clock::now();
  watch.process(t0);
  EXPECT_EQ(watch.next_wake(), std::nullopt) << "no look for it";
  watch.process(t0 + 2s);
  EXPECT_EQ(watch.state().kind, DeskKind::NO_DEVICE) << "the bus was not read for it";

  // 2. The kernel's own, asked for: a burst of the device's add, an
  // interface's (no device's, which counts for nothing) and the driver's
  // bind. The look comes once the burst was quiet UEVENT_QUIET, and at most
  // UEVENT_BURST_AT_MOST after its first message.
  const int refused = kernel_sends(sender.get(), uevent("add"));
  ASSERT_EQ(refused, 0) << "the kernel here refused a uevent request in a network namespace of "
                           "the test's own: "
                        << std::strerror(refused);
  const auto [kernel_port, kernel] = next_message(listener.get());
  ASSERT_TRUE(kernel_port) << "the kernel sent nothing on";
  EXPECT_EQ(*kernel_port, 0u) << "from port 0, the kernel";
  EXPECT_EQ(kernel.substr(0, uevent("add").size()), uevent("add"))
      << "the message, with the kernel's SEQNUM after it";
  ASSERT_TRUE(readable(watch.fd()));
  const Clock::time_point first = t0 + 3s;
  watch.process(first);
  EXPECT_EQ(watch.next_wake(), first + UEVENT_QUIET);
  EXPECT_EQ(watch.state().kind, DeskKind::NO_DEVICE) << "no look before the burst settles";

  ASSERT_EQ(kernel_sends(sender.get(), uevent("add", PHONE_PATH + "/1-3:1.0", "usb_interface")), 0);
  ASSERT_TRUE(readable(watch.fd()));
  watch.process(first + 100ms);
  EXPECT_EQ(watch.next_wake(), first + UEVENT_QUIET) << "an interface's message is no device's";

  Clock::time_point at = first;
  for (int i = 1; i <= 6; ++i) {
    at = first + i * 150ms;
    ASSERT_EQ(kernel_sends(sender.get(), uevent("bind")), 0);
    ASSERT_TRUE(readable(watch.fd()));
    watch.process(at);
    EXPECT_EQ(watch.next_wake(), std::min(at + UEVENT_QUIET, first + UEVENT_BURST_AT_MOST));
    EXPECT_EQ(watch.state().kind, DeskKind::NO_DEVICE);
  }
  watch.process(first + UEVENT_BURST_AT_MOST);
  EXPECT_EQ(watch.state().kind, DeskKind::ATTENTION) << watch.state().title;
  ASSERT_EQ(watch.state().needs.size(), 1u);
  EXPECT_EQ(watch.state().needs[0].problem, DeskProblem::DEBUGGING_OFF);
  EXPECT_EQ(watch.state().needs[0].key, "0123456789ABCDEF");
  EXPECT_EQ(watch.next_wake(), std::nullopt);

  // 3. Unplugged.
  tree.remove("1-3");
  ASSERT_EQ(kernel_sends(sender.get(), uevent("remove")), 0);
  ASSERT_TRUE(readable(watch.fd()));
  const Clock::time_point gone = first + 5s;
  watch.process(gone);
  watch.process(gone + UEVENT_QUIET);
  EXPECT_EQ(watch.state().kind, DeskKind::NO_DEVICE) << watch.state().title;
  EXPECT_EQ(watch.next_wake(), std::nullopt);
}

TEST(UeventWatch, KernelUeventsInNamespacesOfItsOwn) {
  if (const std::string refusal = own_namespaces_refusal(); !refusal.empty()) {
    GTEST_SKIP() << refusal;
  }
  const CommandResult inside = run_in_own_namespaces("UeventWatch.DISABLED_InsideTheNamespaces",
                                                     {std::string(INSIDE) + "=1"}, 60s);
  EXPECT_TRUE(inside.ok()) << "status " << inside.status << "\n" << inside.out << inside.err;
  EXPECT_NE(inside.out.find("[  PASSED  ] 1 test"), std::string::npos) << inside.out;
}

}  // namespace
}  // namespace quorbel::testing
