// The tray item as the desktop's thread shows what its feed says, in this
// process on a private bus: each kind of state has its icon, its status and
// the status page's words in the tooltip, and the panel is told of each
// change (NewIcon, NewStatus, NewToolTip).
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "agent_fixture.hpp"
#include "bus_standins.hpp"
#include "command.hpp"
#include "panel.hpp"
#include "private_bus.hpp"
#include "test_feed.hpp"
#include "tooling/desktop/desk_thread.hpp"
#include "tooling/desktop/sd_calls.hpp"

namespace quorbel::testing {
namespace {

// What the panel sees of the item.
struct Seen {
  std::string icon;
  std::string status;
  std::string title;
  std::string text;
  bool operator==(const Seen&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Seen& seen) {
  return out << seen.icon << " / " << seen.status << " / " << seen.title << " / " << seen.text;
}

TEST(DeskItem, EachKindShowsItsIconStatusAndThePagesWords) {
  std::string error;
  ASSERT_NE(desktop::load_sd_calls(error), nullptr) << error;
  PrivateBus bus;
  WatcherStandIn watcher(bus.address());
  SignalListener signals(bus.address(), "org.kde.StatusNotifierItem");
  auto feed = std::make_unique<TestFeed>();
  TestFeed& states = *feed;
  desktop::DeskThread thread({bus.address(), "http://127.0.0.1:8004/", nullptr}, std::move(feed));
  ASSERT_TRUE(thread.start(error)) << error;
  std::string item;
  ASSERT_TRUE(eventually([&] {
    const auto calls = watcher.calls("RegisterStatusNotifierItem");
    if (calls.empty()) return false;
    item = calls.front().args.front();
    return true;
  }));
  BusClient panel(bus.address());
  const auto seen = [&] {
    const auto properties = item_properties(panel, item);
    if (!properties) return Seen{};
    return Seen{properties->text.at("IconName"), properties->text.at("Status"),
                properties->tooltip_title, properties->tooltip_text};
  };

  const struct {
    DeskKind kind;
    const char* title;
    const char* text;
    Seen expected;
  } cases[] = {
      {DeskKind::READY,
       "Pixel 7 is ready",
       "The page can use it.",
       {"quorbel-agent-ready", "Active", "Pixel 7 is ready", "The page can use it."}},
      {DeskKind::NO_DEVICE,
       "No device",
       "Plug in a phone with a USB cable.",
       {"quorbel-agent-no-device", "Active", "No device", "Plug in a phone with a USB cable."}},
      {DeskKind::ATTENTION,
       "Pixel 7 needs you",
       "Unlock it & allow <USB debugging>",
       {"quorbel-agent-attention", "NeedsAttention", "Pixel 7 needs you",
        "Unlock it &amp; allow &lt;USB debugging&gt;"}},
      {DeskKind::READY,
       "Pixel 7 is ready",
       "The page can use it.",
       {"quorbel-agent-ready", "Active", "Pixel 7 is ready", "The page can use it."}},
  };
  // The feed starts with no device.
  std::string status = "Active";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.title);
    const auto icons = signals.count("NewIcon");
    const auto statuses = signals.count("NewStatus");
    const auto tooltips = signals.count("NewToolTip");
    DeskState state;
    state.kind = c.kind;
    state.title = c.title;
    state.text = c.text;
    states.set(state);
    EXPECT_TRUE(eventually([&] { return seen() == c.expected; })) << seen();
    EXPECT_TRUE(eventually([&] { return signals.count("NewIcon") == icons + 1; }));
    EXPECT_TRUE(eventually([&] { return signals.count("NewToolTip") == tooltips + 1; }));
    if (c.expected.status != status) {
      EXPECT_TRUE(eventually([&] { return signals.count("NewStatus") == statuses + 1; }));
    } else {
      EXPECT_EQ(signals.count("NewStatus"), statuses);
    }
    status = c.expected.status;
  }

  // The same words again change nothing the panel would fetch anew.
  const auto icons = signals.count("NewIcon");
  DeskState same;
  same.kind = DeskKind::READY;
  same.title = "Pixel 8 is ready";
  same.text = "The page can use it.";
  states.set(same);
  EXPECT_TRUE(eventually([&] { return signals.count("NewToolTip") == 5; }));
  EXPECT_EQ(signals.count("NewIcon"), icons);
}

// The pixmaps built in are those of the package's SVGs as they are now:
// dev/icon-pixmaps made them from the SVGs whose hashes it wrote down.
TEST(IconPixmaps, MadeFromTheSvgsAsTheyAreNow) {
  const auto run = run_command({"python3", QUORBEL_SOURCE_DIR "/dev/icon-pixmaps", "--check"}, 60s);
  EXPECT_TRUE(run.ok()) << run.out << run.err;
}

}  // namespace
}  // namespace quorbel::testing
