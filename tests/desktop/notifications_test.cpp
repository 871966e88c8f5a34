// The notifications of the watch's notices, against a real notification
// server: Debian's dunst under xvfb-run on a private bus, driven with
// dunstctl. A notice is shown, a second replaces it rather than stacking,
// none is sent while the name has no owner (and none starts a server), and
// the default action opens the status page.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <thread>

#include "agent_fixture.hpp"
#include "bus_standins.hpp"
#include "dunst.hpp"
#include "files.hpp"
#include "private_bus.hpp"
#include "test_feed.hpp"
#include "tooling/desktop/desk_thread.hpp"
#include "tooling/desktop/sd_calls.hpp"

namespace quorbel::testing {
namespace {

const std::string PAGE = "http://127.0.0.1:8004/";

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
    dunst.reset();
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

  // dunst under xvfb-run, once it owns the name.
  void start_dunst() { dunst = std::make_unique<Dunst>(bus->address(), bus_folder()); }

  // Hands the desktop `notice` until dunst shows one: the desktop learns
  // that dunst owns the name a moment after it does, and drops notices until
  // then.
  bool shown(const Notice& notice) {
    for (int tries = 0; tries < 20; ++tries) {
      feed->add(notice);
      if (eventually([&] { return dunst->dunstctl({"count", "displayed"}) == "1\n"; }, 500ms)) {
        return true;
      }
    }
    return false;
  }

  std::unique_ptr<PrivateBus> bus;
  std::unique_ptr<PortalStandIn> portal;
  TestFeed* feed = nullptr;
  std::unique_ptr<desktop::DeskThread> thread;
  std::unique_ptr<Dunst> dunst;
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
  ASSERT_TRUE(eventually([&] { return !dunst->notifications().empty(); }));
  const std::string first = dunst->printed();
  EXPECT_NE(first.find("summary: 'Pixel 7 needs you'"), std::string::npos) << first;
  EXPECT_NE(first.find("desktop_entry: 'quorbel-agent'"), std::string::npos) << first;
  EXPECT_NE(first.find("transient: 1"), std::string::npos) << first;
  EXPECT_NE(first.find("\"default\""), std::string::npos) << first;
  // dunst reads the body as markup: the text shows as it was.
  EXPECT_NE(first.find("Unlock it &amp; allow USB debugging."), std::string::npos) << first;

  feed->add({"Pixel 7 is not allowed", "Allow this account to open the phone."});
  ASSERT_TRUE(eventually([&] { return dunst->notifications().size() == 2; }));
  const auto shown = dunst->notifications();
  EXPECT_EQ(shown[0].id, shown[1].id) << "a new notification, not the first replaced";
  EXPECT_EQ(dunst->dunstctl({"count", "displayed"}), "1\n");
  EXPECT_EQ(dunst->dunstctl({"count", "waiting"}), "0\n");
  EXPECT_EQ(shown[1].summary, "Pixel 7 is not allowed");
  // Each call to the server was one that could not have started a server.
  const auto seen = calls.seen();
  EXPECT_TRUE(
      std::any_of(seen.begin(), seen.end(), [](const auto& c) { return c.member == "Notify"; }));
  for (const auto& call : seen) {
    EXPECT_FALSE(call.auto_start) << call.member << " may start a notification server";
  }

  // The default action, as a click on the notification.
  EXPECT_EQ(dunst->dunstctl({"action", "0"}), "");
  ASSERT_TRUE(eventually([&] { return !portal->calls("OpenURI").empty(); }));
  const auto opened = portal->calls("OpenURI").front();
  ASSERT_GE(opened.args.size(), 2u);
  EXPECT_EQ(opened.args[1], PAGE);
}

}  // namespace
}  // namespace quorbel::testing
