// The notifications of the watch's notices, against a real notification
// server: Debian's dunst under xvfb-run on a private bus, driven with
// dunstctl. A notice is shown, a second replaces it rather than stacking,
// none is sent while the name has no owner (and none starts a server), and
// the default action opens the status page.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <algorithm>
#include <memory>
#include <regex>
#include <string>
#include <thread>

#include "agent_fixture.hpp"
#include "bus_standins.hpp"
#include "command.hpp"
#include "files.hpp"
#include "private_bus.hpp"
#include "process.hpp"
#include "test_feed.hpp"
#include "tooling/desktop/desk_thread.hpp"
#include "tooling/desktop/sd_calls.hpp"

namespace quorbel::testing {
namespace {

const std::string PAGE = "http://127.0.0.1:8004/";

// The ids of the notifications dunst printed, in order.
std::vector<std::string> printed_ids(const std::string& printed) {
  static const std::regex id(R"(\n\s*id: (\d+)\n)");
  std::vector<std::string> ids;
  for (auto it = std::sregex_iterator(printed.begin(), printed.end(), id);
       it != std::sregex_iterator(); ++it) {
    ids.push_back((*it)[1]);
  }
  return ids;
}

class Notifications : public ::testing::Test {
 protected:
  Notifications() {
    // A service that the bus would start for the name, were it asked to.
    const fs::path services = bus_folder() / "services";
    fs::create_directories(services);
    write_program(bus_folder() / "activated", "#!/bin/sh\ntouch '" + marker().string() + "'\n");
    write_file(services / "notifications.service",
               "[D-BUS Service]\nName=org.freedesktop.Notifications\nExec=" +
                   (bus_folder() / "activated").string() + "\n");
    bus = std::make_unique<PrivateBus>(PrivateBus::Options{.service_dir = services});
    portal = std::make_unique<PortalStandIn>(bus->address());
    std::string error;
    if (desktop::load_sd_calls(error) == nullptr) throw std::runtime_error(error);
    auto made = std::make_unique<TestFeed>();
    feed = made.get();
    thread = std::make_unique<desktop::DeskThread>(
        desktop::DeskSetup{bus->address(), PAGE, nullptr}, std::move(made));
    if (!thread->start(error)) throw std::runtime_error(error);
    // Connected: the item's name is had as the connection comes up, and the
    // notifications are followed from then on.
    BusClient client(bus->address());
    const std::string item = "org.kde.StatusNotifierItem-" + std::to_string(getpid()) + "-1";
    if (!eventually([&] { return client.has_owner(item); })) {
      throw std::runtime_error("the desktop's thread did not connect");
    }
  }

  ~Notifications() override {
    thread.reset();
    if (dunst > 0) {
      kill(-dunst, SIGTERM);
      int status = 0;
      waitpid(dunst, &status, 0);
    }
    portal.reset();
    bus.reset();
    std::error_code ignored;
    fs::remove_all(bus_folder(), ignored);
  }

  static fs::path bus_folder() {
    static const fs::path folder = [] {
      std::string pattern = (fs::temp_directory_path() / "quorbel-notify-XXXXXX").string();
      if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
      return fs::path(pattern);
    }();
    return folder;
  }
  static fs::path marker() { return bus_folder() / "activated.marker"; }
  fs::path printed() const { return bus_folder() / "dunst.out"; }

  // dunst under xvfb-run, printing each notification it gets; once it owns the name.
  void start_dunst() {
    dunst = start_program(
        {"xvfb-run", "--auto-servernum", "dunst", "-print"}, printed(), bus_folder() / "dunst.err",
        {.env = {"DBUS_SESSION_BUS_ADDRESS=" + bus->address()}, .own_group = true});
    BusClient client(bus->address());
    if (!eventually([&] { return client.has_owner("org.freedesktop.Notifications"); })) {
      throw std::runtime_error("dunst did not start: " + read_file(bus_folder() / "dunst.err"));
    }
  }

  std::string dunstctl(const std::vector<std::string>& words) {
    std::vector<std::string> argv = {"dunstctl"};
    argv.insert(argv.end(), words.begin(), words.end());
    const auto run =
        run_command(argv, 10s, {.env = {"DBUS_SESSION_BUS_ADDRESS=" + bus->address()}});
    return run.ok() ? run.out : "dunstctl failed: " + run.err;
  }

  // Hands the desktop `notice` until dunst shows one: the desktop learns
  // that dunst owns the name a moment after it does, and drops notices until
  // then.
  bool shown(const Notice& notice) {
    for (int tries = 0; tries < 20; ++tries) {
      feed->add(notice);
      if (eventually([&] { return dunstctl({"count", "displayed"}) == "1\n"; }, 500ms)) {
        return true;
      }
    }
    return false;
  }

  std::unique_ptr<PrivateBus> bus;
  std::unique_ptr<PortalStandIn> portal;
  TestFeed* feed = nullptr;
  std::unique_ptr<desktop::DeskThread> thread;
  pid_t dunst = -1;
};

TEST_F(Notifications, NoneWhileNoServerOwnsTheNameAndNoneIsStarted) {
  feed->add({"Pixel 7 needs you", "Unlock it and allow USB debugging."});
  ASSERT_TRUE(eventually([&] { return feed->taken() == 1; }));
  std::this_thread::sleep_for(1s);
  EXPECT_FALSE(fs::exists(marker())) << "the bus was asked to start a notification server";
  BusClient client(bus->address());
  EXPECT_FALSE(client.has_owner("org.freedesktop.Notifications"));
}

TEST_F(Notifications, ASecondReplacesTheFirstAndTheDefaultActionOpensThePage) {
  CallMonitor calls(bus->address(), "org.freedesktop.Notifications");
  start_dunst();
  ASSERT_TRUE(shown({"Pixel 7 needs you", "Unlock it & allow USB debugging."}));
  ASSERT_TRUE(eventually([&] { return !printed_ids(read_file(printed())).empty(); }));
  const std::string first = read_file(printed());
  EXPECT_NE(first.find("summary: 'Pixel 7 needs you'"), std::string::npos) << first;
  EXPECT_NE(first.find("desktop_entry: 'quorbel-agent'"), std::string::npos) << first;
  EXPECT_NE(first.find("transient: 1"), std::string::npos) << first;
  EXPECT_NE(first.find("\"default\""), std::string::npos) << first;
  // dunst reads the body as markup: the text shows as it was.
  EXPECT_NE(first.find("Unlock it &amp; allow USB debugging."), std::string::npos) << first;

  feed->add({"Pixel 7 is not allowed", "Allow this account to open the phone."});
  ASSERT_TRUE(eventually([&] { return printed_ids(read_file(printed())).size() == 2; }));
  const auto ids = printed_ids(read_file(printed()));
  EXPECT_EQ(ids[0], ids[1]) << "a new notification, not the first replaced";
  EXPECT_EQ(dunstctl({"count", "displayed"}), "1\n");
  EXPECT_EQ(dunstctl({"count", "waiting"}), "0\n");
  EXPECT_NE(read_file(printed()).find("summary: 'Pixel 7 is not allowed'"), std::string::npos);
  // Each call to the server was one that could not have started a server.
  const auto seen = calls.seen();
  EXPECT_TRUE(
      std::any_of(seen.begin(), seen.end(), [](const auto& c) { return c.member == "Notify"; }));
  for (const auto& call : seen) {
    EXPECT_FALSE(call.auto_start) << call.member << " may start a notification server";
  }

  // The default action, as a click on the notification.
  EXPECT_EQ(dunstctl({"action", "0"}), "");
  ASSERT_TRUE(eventually([&] { return !portal->calls("OpenURI").empty(); }));
  const auto opened = portal->calls("OpenURI").front();
  ASSERT_GE(opened.args.size(), 2u);
  EXPECT_EQ(opened.args[1], PAGE);
}

}  // namespace
}  // namespace quorbel::testing
