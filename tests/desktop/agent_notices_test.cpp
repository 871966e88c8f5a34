// The built agent tells of a phone that needs the person, end to end. The
// agent runs from a tools folder whose fake adb records every call, in
// network and mount namespaces of the test's own (unshare -n -m: its own
// 127.0.0.1, where nothing of this computer listens or hears its uevents, and
// a USB fixture tree over /sys/bus and /dev/bus), on a private session bus
// (dbus-daemon) with Debian's dunst under xvfb-run as the notification
// server. The test plugs a phone whose USB debugging is off into the tree
// and asks the kernel to send its uevent. Where a page asked for a device,
// the agent shows one notification after the phone's few seconds of grace,
// naming it without its serial and saying where the status page is; a
// process's own multicast of another phone changes nothing, and the phone
// unplugged and plugged in again, into the same port or another, is not
// told of again. Where no page asked, nothing is shown. No adb command runs
// for any of it.
#include <gtest/gtest.h>
#include <sys/mount.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "agent_fixture.hpp"
#include "bus_standins.hpp"
#include "dunst.hpp"
#include "panel.hpp"
#include "private_bus.hpp"
#include "status_fakes.hpp"
#include "tooling/commands/fd.hpp"
#include "uevent_namespaces.hpp"
#include "usb_tree.hpp"

namespace quorbel::testing {
namespace {

// Names the case that the run inside the namespaces plays.
constexpr const char* CASE = "QUORBEL_NOTICES_CASE";

// A need is told of once it has stood a few seconds: a phone just plugged
// in may not be ready at once.
constexpr auto GRACE = 5s;
// What the agent may take beyond that to look and to notify, and dunst to
// print it: a bound on the wait, not a measure of speed.
constexpr auto MARGIN = 3s;

const std::string PAGE = "http://127.0.0.1:8004/";
const std::string NO_DEVICES = "List of devices attached\n\n";

const std::string PRODUCT = "Galaxy A54";
const std::string SERIAL = "R5CW30QXKZB";

// A Samsung phone with USB debugging off: MTP alone, no adb.
FixtureDevice galaxy(const std::string& path, int devnum) {
  return {.path = path,
          .vendor_id = "04e8",
          .product_id = "6860",
          .manufacturer = "Samsung",
          .product = PRODUCT,
          .serial = SERIAL,
          .devnum = devnum,
          .interfaces = {{"06", "01", "01", "MTP"}}};
}

struct Case {
  std::string name;
  // The page asks for a device (/ucheck/) before the phone is plugged in.
  bool page_asks = false;
};

void PrintTo(const Case& c, std::ostream* os) {
  *os << c.name;
}

const std::vector<Case> CASES = {
    {.name = "ThePageAsked", .page_asks = true},
    {.name = "NoPageAsked", .page_asks = false},
};

// The item's Status as a panel reads it: "Active", "Passive" or
// "NeedsAttention"; "" when the item does not answer.
std::string item_status(const BusClient& panel, const std::string& item) {
  const auto properties = item_properties(panel, item);
  if (!properties || properties->text.count("Status") == 0) return "";
  return properties->text.at("Status");
}

// Asks the kernel to tell of `device` (`action` "add" or "remove").
int kernel_tells(int sender, const std::string& action, const FixtureDevice& device) {
  return kernel_sends(sender, usb_uevent(action, usb_devpath(device.path), "usb_device",
                                         device.busnum, device.devnum));
}

// Run by AgentNotices.PhonePluggedIn, inside the namespaces; disabled
// elsewhere.
TEST(AgentNoticesInside, DISABLED_PhonePluggedIn) {
  const char* name = std::getenv(CASE);
  if (name == nullptr) GTEST_SKIP() << "run inside the namespaces only";
  const auto row =
      std::find_if(CASES.begin(), CASES.end(), [&](const Case& c) { return c.name == name; });
  ASSERT_NE(row, CASES.end()) << name;

  ASSERT_EQ(loopback_up(), "");
  // Where logind does not run, the account counts as the active one on its
  // seat. Its folder is hidden here: the account that runs the tests has no
  // session where it runs, and the agent would rightly tell it nothing.
  if (fs::is_directory("/run/systemd")) {
    ASSERT_EQ(mount("tmpfs", "/run/systemd", "tmpfs", MS_NOSUID | MS_NODEV, "mode=0755"), 0)
        << std::strerror(errno);
  }
  // A laptop's own bus, with no phone on it.
  UsbTree tree;
  add_laptop(tree);
  ASSERT_EQ(bind_usb_tree(tree), "");

  PrivateBus bus;
  Dunst dunst(bus.address(), bus.folder());
  ToolsFolder tools;
  fake_status_adb(tools, NO_DEVICES, NO_DEVICES, "exit 1");
  tools.fake_script("kill-emulator", "exit 0\n");
  Agent agent(tools, {tools.agent(), {}, {"DBUS_SESSION_BUS_ADDRESS=" + bus.address()}, true});
  // Its item's name is had once the desktop's thread, and with it the
  // watch of the uevents, runs.
  BusClient panel(bus.address());
  const std::string item = "org.kde.StatusNotifierItem-" + std::to_string(agent.pid()) + "-1";
  ASSERT_TRUE(eventually([&] { return panel.has_owner(item); })) << agent.err();
  ASSERT_EQ(item_status(panel, item), "Active");

  // 1. The page asks for a device.
  if (row->page_asks) {
    ASSERT_EQ(get("/ucheck/").status, 200);
    const auto calls = tools.calls("adb");
    ASSERT_FALSE(calls.empty());
    EXPECT_EQ(calls.back(), std::vector<std::string>{"devices"}) << "the device check ran no adb";
  }
  const auto adb_ran = tools.calls("adb");

  // 2. The phone is plugged in.
  const Fd sender(uevent_socket(0));
  ASSERT_GE(sender.get(), 0) << std::strerror(errno);
  const FixtureDevice phone = galaxy("1-3", 8);
  tree.add(phone);
  const int refused = kernel_tells(sender.get(), "add", phone);
  ASSERT_EQ(refused, 0) << "the kernel here refused a uevent request: " << std::strerror(refused);
  ASSERT_TRUE(eventually([&] { return item_status(panel, item) == "NeedsAttention"; }, 5s))
      << "the agent did not hear the phone come";
  const bool told = eventually([&] { return !dunst.notifications().empty(); }, GRACE + MARGIN);
  EXPECT_EQ(told, row->page_asks) << dunst.printed();
  if (!told) {
    EXPECT_EQ(tools.calls("adb"), adb_ran) << "adb ran for the uevent";
    return;
  }
  const auto shown = dunst.notifications();
  ASSERT_EQ(shown.size(), 1u) << dunst.printed();
  const auto displayed = [&] { return dunst.dunstctl({"count", "displayed"}); };
  EXPECT_TRUE(eventually([&] { return displayed() == "1\n"; }, 2s)) << displayed();
  EXPECT_EQ(shown[0].appname, "Quorbel agent");
  const std::string text = shown[0].summary + "\n" + shown[0].body;
  EXPECT_NE(text.find(PRODUCT), std::string::npos) << text;
  EXPECT_EQ(text.find(SERIAL), std::string::npos) << "the serial is shown: " << text;
  EXPECT_NE(text.find(PAGE), std::string::npos) << text;

  // 3. A process's own multicast to group 1 tells of another phone, which
  // the tree holds meanwhile: it carries the process's port, and the agent
  // takes no word from it.
  const Fd listener(uevent_socket(1));
  ASSERT_GE(listener.get(), 0) << std::strerror(errno);
  const FixtureDevice other = pixel_mtp("1-6", 9);
  tree.add(other);
  ASSERT_EQ(multicast(sender.get(), usb_uevent("add", usb_devpath(other.path), "usb_device",
                                               other.busnum, other.devnum)),
            0)
      << std::strerror(errno);
  const auto own = next_uevent(listener.get());
  ASSERT_TRUE(own) << "the multicast did not go out";
  EXPECT_NE(own->first, 0u) << "it carries the sender's port";
  std::this_thread::sleep_for(GRACE + MARGIN);
  EXPECT_EQ(dunst.notifications().size(), 1u) << dunst.printed();
  tree.remove(other.path);

  // 4. The phone is unplugged, and once the agent saw it go, plugged in
  // again with the same problem: into the same port, then into another
  // (the kernel numbers it anew each time). It was told of already.
  struct Replug {
    std::string what;
    std::string path;
    int devnum;
  };
  FixtureDevice plugged = phone;
  for (const Replug& replug :
       {Replug{"the same port", "1-3", 10}, Replug{"another port", "1-7", 11}}) {
    SCOPED_TRACE("plugged again into " + replug.what);
    tree.remove(plugged.path);
    ASSERT_EQ(kernel_tells(sender.get(), "remove", plugged), 0);
    ASSERT_TRUE(eventually([&] { return item_status(panel, item) == "Active"; }, 5s))
        << "the agent did not hear the phone go";
    plugged = galaxy(replug.path, replug.devnum);
    tree.add(plugged);
    ASSERT_EQ(kernel_tells(sender.get(), "add", plugged), 0);
    ASSERT_TRUE(eventually([&] { return item_status(panel, item) == "NeedsAttention"; }, 5s))
        << "the agent did not hear the phone come again";
    std::this_thread::sleep_for(GRACE + MARGIN);
    EXPECT_EQ(dunst.notifications().size(), 1u) << dunst.printed();
  }

  EXPECT_EQ(tools.calls("adb"), adb_ran) << "adb ran for the uevents";
}

class AgentNotices : public ::testing::TestWithParam<Case> {};

TEST_P(AgentNotices, PhonePluggedIn) {
  if (const std::string refusal = own_namespaces_refusal(); !refusal.empty()) {
    GTEST_SKIP() << refusal;
  }
  if (!find_program("dbus-daemon")) GTEST_SKIP() << "dbus-daemon is not installed";
  if (const std::string missing = Dunst::missing(); !missing.empty()) {
    GTEST_SKIP() << missing << " is not installed: the notifications are shown by dunst";
  }
  // The agent tests take turns on port 8004, this one too, though its agent
  // listens on a 127.0.0.1 of its own.
  PortLock port;
  const CommandResult inside =
      run_in_own_namespaces("AgentNoticesInside.DISABLED_PhonePluggedIn",
                            {std::string(CASE) + "=" + GetParam().name}, 120s);
  ASSERT_TRUE(inside.ok()) << "status " << inside.status << "\n" << inside.out << inside.err;
  EXPECT_NE(inside.out.find("[  PASSED  ] 1 test"), std::string::npos) << inside.out;
}

INSTANTIATE_TEST_SUITE_P(Cases, AgentNotices, ::testing::ValuesIn(CASES),
                         [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace quorbel::testing
