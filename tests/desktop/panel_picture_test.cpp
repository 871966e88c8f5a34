// The agent's icon in a real panel: Debian's xfce4-panel with its
// notification area (which is the StatusNotifierWatcher) under Xvfb, on a
// private session bus. The item registers with the panel's own watcher, a
// right click on it opens the menu that the panel draws from the agent's
// dbusmenu, and the picture of it is kept in the build tree as
// tests/desktop/tray-menu.png (the README's doc/tray-menu.png).
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <systemd/sd-bus.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "agent_fixture.hpp"
#include "bus_standins.hpp"
#include "command.hpp"
#include "files.hpp"
#include "private_bus.hpp"
#include "process.hpp"

namespace quorbel::testing {
namespace {

// One panel along the top, 32 pixels high, holding the notification area
// alone: the agent's icon is its first, at the panel's left end.
constexpr const char* PANEL_CONFIG = R"(<?xml version="1.0" encoding="UTF-8"?>
<channel name="xfce4-panel" version="1.0">
  <property name="configver" type="int" value="2"/>
  <property name="panels" type="array">
    <value type="int" value="1"/>
    <property name="panel-1" type="empty">
      <property name="position" type="string" value="p=6;x=0;y=0"/>
      <property name="length" type="uint" value="100"/>
      <property name="position-locked" type="bool" value="true"/>
      <property name="size" type="uint" value="32"/>
      <property name="plugin-ids" type="array">
        <value type="int" value="1"/>
      </property>
    </property>
  </property>
  <property name="plugins" type="empty">
    <property name="plugin-1" type="string" value="systray"/>
  </property>
</channel>
)";

constexpr const char* SCREEN = "480x200x24";
// Debian's xfconf: the settings daemon that the panel reads its own from.
constexpr const char* XFCONFD = "/usr/lib/x86_64-linux-gnu/xfce4/xfconf/xfconfd";

void end_group(pid_t& leader) {
  if (leader <= 0) return;
  kill(-leader, SIGTERM);
  int status = 0;
  waitpid(leader, &status, 0);
  leader = -1;
}

class PanelPicture : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* program : {"xvfb-run", "xfce4-panel", "xdotool", "import", "convert"}) {
      if (!find_program(program)) GTEST_SKIP() << program << " is not installed";
    }
    if (!fs::exists(XFCONFD)) GTEST_SKIP() << XFCONFD << " is not installed";
    tools.fake_adb("exit 0\n");
    tools.fake_script("kill-emulator", "exit 0\n");
    home = tools.scratch() / "home";
    const fs::path channels = home / "config/xfce4/xfconf/xfce-perchannel-xml";
    fs::create_directories(channels);
    write_file(channels / "xfce4-panel.xml", PANEL_CONFIG);
    // The icons as the package installs them, so that the panel draws the
    // theme's icon by its name.
    const fs::path apps = home / "data/icons/hicolor/scalable/apps";
    fs::create_directories(apps);
    for (const auto& icon : fs::directory_iterator(fs::path(QUORBEL_SOURCE_DIR) /
                                                   "data/icons/hicolor/scalable/apps")) {
      fs::copy_file(icon.path(), apps / icon.path().filename());
    }
    bus = std::make_unique<PrivateBus>();

    // The X server: xvfb-run runs a shell that says which display and
    // authority it has, then waits.
    const fs::path said = home / "display";
    screen = start_program(
        {"xvfb-run", "--auto-servernum", "--server-args=-screen 0 " + std::string(SCREEN), "sh",
         "-c", "echo \"$DISPLAY $XAUTHORITY\" > '" + said.string() + "'; exec sleep 300"},
        home / "xvfb.out", home / "xvfb.err", {.own_group = true});
    ASSERT_TRUE(eventually([&] { return read_file(said).find('\n') != std::string::npos; }))
        << read_file(home / "xvfb.err");
    const std::string words = read_file(said);
    display = words.substr(0, words.find(' '));
    xauthority = words.substr(words.find(' ') + 1);
    xauthority.pop_back();

    // The panel's settings, from the test's own folder: started here, as
    // one the bus started would read the bus's environment instead.
    BusClient client(bus->address());
    settings = start_program({XFCONFD}, home / "xfconfd.out", home / "xfconfd.err",
                             {.env = desktop_env(), .own_group = true});
    ASSERT_TRUE(eventually([&] { return client.has_owner("org.xfce.Xfconf"); }))
        << "xfconfd did not start: " << read_file(home / "xfconfd.err");
    panel = start_program({"xfce4-panel", "--disable-wm-check"}, home / "panel.out",
                          home / "panel.err", {.env = desktop_env(), .own_group = true});
    ASSERT_TRUE(eventually([&] { return client.has_owner("org.kde.StatusNotifierWatcher"); }))
        << "the panel's notification area did not take the watcher's name: "
        << read_file(home / "panel.err");
  }

  void TearDown() override {
    end_group(panel);
    end_group(settings);
    end_group(screen);
  }

  std::vector<std::string> desktop_env() const {
    return {"DISPLAY=" + display,
            "XAUTHORITY=" + xauthority,
            "DBUS_SESSION_BUS_ADDRESS=" + bus->address(),
            "XDG_CONFIG_HOME=" + (home / "config").string(),
            "XDG_DATA_HOME=" + (home / "data").string(),
            "XDG_CACHE_HOME=" + (home / "cache").string(),
            "NO_AT_BRIDGE=1"};
  }

  std::string x(const std::vector<std::string>& argv) {
    const auto run = run_command(argv, 20s, {.env = desktop_env()});
    return run.ok() ? run.out : "failed: " + run.err;
  }

  // How much the screen's pixels differ within the area where the menu
  // drops down below the icon (0: all one colour).
  std::string spread_below_icon(const fs::path& picture) {
    return x({"convert", picture.string(), "-crop", "200x100+0+40", "+repage", "-format",
              "%[fx:standard_deviation]", "info:"});
  }

  PortLock port;
  ToolsFolder tools;
  fs::path home;
  std::unique_ptr<PrivateBus> bus;
  pid_t screen = -1;
  pid_t panel = -1;
  pid_t settings = -1;
  std::string display;
  std::string xauthority;
};

std::vector<std::string> registered_items(const BusClient& client) {
  sd_bus_error error = SD_BUS_ERROR_NULL;
  char** items = nullptr;
  std::vector<std::string> names;
  if (sd_bus_get_property_strv(client.bus(), "org.kde.StatusNotifierWatcher",
                               "/StatusNotifierWatcher", "org.kde.StatusNotifierWatcher",
                               "RegisteredStatusNotifierItems", &error, &items) >= 0) {
    for (char** item = items; item != nullptr && *item != nullptr; ++item) {
      names.emplace_back(*item);
      free(*item);
    }
    free(items);
  }
  sd_bus_error_free(&error);
  return names;
}

TEST_F(PanelPicture, TheIconSitsInThePanelAndARightClickOpensItsMenu) {
  std::vector<std::string> env = {"DBUS_SESSION_BUS_ADDRESS=" + bus->address()};
  Agent agent(tools, Agent::Options{tools.agent(), {}, env, true});
  BusClient client(bus->address());
  const std::string item = "org.kde.StatusNotifierItem-" + std::to_string(agent.pid()) + "-1";
  ASSERT_TRUE(eventually([&] {
    for (const auto& name : registered_items(client)) {
      if (name.find(item) != std::string::npos) return true;
    }
    return false;
  })) << "the agent's item is not among the panel's: "
      << agent.err();

  const fs::path before = home / "before.png";
  const fs::path picture = fs::path(QUORBEL_ARTEFACT_DIR) / "tray-menu.png";
  fs::remove(picture);
  // The panel draws a newly registered icon in a moment.
  std::this_thread::sleep_for(1s);
  x({"import", "-window", "root", before.string()});
  EXPECT_EQ(spread_below_icon(before), "0") << "something shows below the panel already";

  // The panel asks the agent's menu for its items as it opens it.
  CallMonitor menu_calls(bus->address(), "com.canonical.dbusmenu");
  x({"xdotool", "mousemove", "12", "16", "click", "3"});
  EXPECT_TRUE(eventually([&] { return !menu_calls.seen().empty(); }))
      << "the panel did not ask the agent's menu";
  ASSERT_TRUE(eventually([&] {
    x({"import", "-window", "root", picture.string()});
    return spread_below_icon(picture) != "0";
  })) << "no menu dropped down from the icon";
  const std::string png = read_file(picture);
  EXPECT_EQ(png.substr(0, 8), "\x89PNG\r\n\x1a\n");
  x({"xdotool", "key", "Escape"});
}

}  // namespace
}  // namespace quorbel::testing
