// The device watch against Debian's adb server on a port of the test's own,
// with stand-in emulators as its devices: one that accepts no key (as a
// phone that waits for "Allow USB debugging?"), then a ready one. When the
// server ends, the watch stays away from the next one until the page asks
// for a device.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <sstream>
#include <string>

#include "agent_fixture.hpp"
#include "real_adb.hpp"
#include "tooling/adb/adb_server.hpp"
#include "tooling/watch/device_watch.hpp"
#include "usb_tree.hpp"
#include "watch_loop.hpp"

namespace quorbel::testing {
namespace {

bool needs(const DeviceWatch& watch, DeskProblem problem) {
  const auto& all = watch.state().needs;
  return std::any_of(all.begin(), all.end(),
                     [&](const DeskNeed& need) { return need.problem == problem; });
}

TEST(WatchRealAdb, TracksTheServersListAndLeavesAnEndedServerAloneUntilThePageAsks) {
  AdbSandbox adb;
  std::istringstream version_lines(adb.adb({"version"}).out);
  std::string first_line;
  std::getline(version_lines, first_line);
  const std::optional<int> tools_version = client_version(first_line);
  ASSERT_TRUE(tools_version) << first_line;
  ASSERT_EQ(adb.adb({"start-server"}).status, 0);

  UsbTree tree;
  add_laptop(tree);
  WatchConfig config;
  config.usb_devices_root = tree.devices().string();
  config.usb_nodes_root = tree.nodes().string();
  config.adb_port = adb.port();
  config.adb_version = tools_version;
  config.account = getuid();
  DeviceWatch watch(config);

  const auto folder = [&](const std::string& name) {
    std::filesystem::create_directories(adb.dir() / name);
    return adb.dir() / name;
  };
  // A device that refuses the server's keys: adb lists it "unauthorized".
  Standin waiting(folder("waiting"), {"--console-port", "auto", "--unauthorized"}, adb.env());
  ASSERT_TRUE(run_watch_until(
      watch, [&] { return needs(watch, DeskProblem::UNAUTHORIZED); }, 20s))
      << watch.state().title << "\n"
      << watch.state().text << "\n"
      << adb.adb({"devices", "-l"}).out;
  EXPECT_EQ(watch.state().kind, DeskKind::ATTENTION);
  EXPECT_EQ(watch.state().needs.front().key, waiting.serial());

  // A ready one comes: it is reported.
  Standin ready(folder("ready"), {"--console-port", "auto"}, adb.env());
  ASSERT_TRUE(run_watch_until(
      watch, [&] { return watch.state().kind == DeskKind::READY; }, 20s))
      << watch.state().title << "\n"
      << adb.adb({"devices", "-l"}).out;
  EXPECT_NE(watch.state().text.find("/echeck/"), std::string::npos) << watch.state().text;
  EXPECT_NE(watch.state().title.find("Quorbel stand in"), std::string::npos) << watch.state().title;
  EXPECT_EQ(watch.next_wake(), std::nullopt) << "nothing waits for a time";

  // The server ends: the watch tells from the bus alone.
  ASSERT_EQ(adb.adb({"kill-server"}).status, 0);
  ASSERT_TRUE(run_watch_until(
      watch, [&] { return watch.state().kind == DeskKind::NO_DEVICE; }, 20s))
      << watch.state().title;
  EXPECT_NE(watch.state().text.find("cable"), std::string::npos) << watch.state().text;

  // adb's next command starts a server, which lists a device: the watch
  // does not look at it by itself.
  ASSERT_EQ(adb.adb({"start-server"}).status, 0);
  Standin later(folder("later"), {"--console-port", "auto"}, adb.env());
  ASSERT_TRUE(adb.wait_for_device(later.serial()));
  run_watch_for(watch, 1500ms);
  EXPECT_EQ(watch.state().kind, DeskKind::NO_DEVICE) << watch.state().title;
  EXPECT_EQ(watch.next_wake(), std::nullopt);

  // The page asked for a device, after its adb commands ran.
  note_device_request();
  ASSERT_TRUE(run_watch_until(
      watch, [&] { return watch.state().kind == DeskKind::READY; }, 20s))
      << watch.state().title;
}

}  // namespace
}  // namespace quorbel::testing
