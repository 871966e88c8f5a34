// The built agent on a desktop: a private session bus of the test's own
// (dbus-daemon), with stand-ins of the tray's watcher, the user manager and
// the desktop portal written with sd-bus, and a fake xdg-open on PATH. The
// item registers with the watcher and answers every property, its menu
// lays out and acts (Open status page, Start at login, Quit), and it comes
// back when the watcher or the bus does.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "agent_fixture.hpp"
#include "bus_standins.hpp"
#include "expected.hpp"
#include "files.hpp"
#include "panel.hpp"
#include "private_bus.hpp"

namespace quorbel::testing {
namespace {

const std::string PAGE = "http://127.0.0.1:8004/";
const std::set<std::string> UNITS = {"quorbel-agent.service", "quorbel-agent.socket"};

class AgentDesktop : public ::testing::Test {
 protected:
  AgentDesktop() {
    tools.fake_adb("exit 0\n");
    tools.fake_script("kill-emulator", "exit 0\n");
    // The person's browser: xdg-open records its arguments and display,
    // and leaves a program running, as a browser it starts goes on.
    write_program(bin() / "xdg-open",
                  "#!/bin/sh\n"
                  "sleep 60 </dev/null >/dev/null 2>&1 &\n"
                  "echo $! > '" +
                      (tools.scratch() / "browser.pid").string() +
                      "'\n"
                      "printf '%s\\n' \"DISPLAY=${DISPLAY-}\" \"$@\" >> '" +
                      opened().string() + "'\n");
  }

  ~AgentDesktop() override {
    // The browser the fake started, by its pid.
    const std::string pid = read_file(tools.scratch() / "browser.pid");
    if (!pid.empty()) kill(std::stoi(pid), SIGKILL);
  }

  fs::path bin() const { return tools.scratch() / "bin"; }
  fs::path opened() const { return tools.scratch() / "xdg-open.calls"; }

  std::unique_ptr<Agent> start_agent(const std::string& bus_address,
                                     std::vector<std::string> env = {}) {
    env.push_back("DBUS_SESSION_BUS_ADDRESS=" + bus_address);
    env.push_back("PATH=" + bin().string() + ":/usr/bin:/bin");
    // The agent's own display is not the person's (the unit starts without one).
    env.push_back("DISPLAY=:agent");
    return std::make_unique<Agent>(tools, Agent::Options{tools.agent(), {}, env, true});
  }

  // The name the item registered by, once `count` registrations came.
  static std::string registered(const WatcherStandIn& watcher, std::size_t count = 1) {
    std::vector<BusCall> calls;
    const bool came = eventually([&] {
      calls = watcher.calls("RegisterStatusNotifierItem");
      return calls.size() >= count;
    });
    if (!came || calls.back().args.empty()) return "";
    return calls.back().args.front();
  }

  static std::vector<std::string> labels(const MenuNode& root) {
    std::vector<std::string> found;
    for (const auto& child : root.children) {
      if (child.properties.count("label")) found.push_back(child.properties.at("label"));
    }
    return found;
  }

  static std::string property(const MenuNode& root, int id, const std::string& name) {
    for (const auto& child : root.children) {
      if (child.id == id && child.properties.count(name)) return child.properties.at(name);
    }
    return "";
  }

  std::string login_state(const BusClient& client, const std::string& item) {
    const auto layout = menu_layout(client, item, "/MenuBar");
    if (!layout) return "no menu";
    return property(layout->second, entry_id(layout->second, "Start at login"), "toggle-state");
  }

  PortLock port;
  ToolsFolder tools;
};

TEST_F(AgentDesktop, RegistersWithTheWatcherAndAnswersEveryProperty) {
  PrivateBus bus;
  WatcherStandIn watcher(bus.address());
  ManagerStandIn manager(bus.address(), {});
  auto agent = start_agent(bus.address());
  const std::string item = registered(watcher);
  ASSERT_FALSE(item.empty()) << agent->err();
  BusClient panel(bus.address());
  EXPECT_EQ(panel.owner_pid(item), agent->pid());

  const auto properties = item_properties(panel, item);
  ASSERT_TRUE(properties);
  const auto& text = properties->text;
  EXPECT_EQ(text.at("Id"), "quorbel-agent");
  EXPECT_EQ(text.at("Title"), "Quorbel agent");
  EXPECT_EQ(text.at("Category"), "ApplicationStatus");
  const std::set<std::string> states = {"quorbel-agent-ready", "quorbel-agent-no-device",
                                        "quorbel-agent-attention"};
  EXPECT_TRUE(states.count(text.at("IconName"))) << text.at("IconName");
  EXPECT_EQ(text.at("Status"),
            text.at("IconName") == "quorbel-agent-attention" ? "NeedsAttention" : "Active");
  EXPECT_EQ(text.at("AttentionIconName"), "quorbel-agent-attention");
  EXPECT_EQ(text.at("ItemIsMenu"), "false");
  EXPECT_EQ(text.at("Menu"), "/MenuBar");
  for (const char* name : {"WindowId", "IconThemePath", "OverlayIconName", "AttentionMovieName"}) {
    EXPECT_TRUE(text.count(name)) << name;
  }
  // ARGB32 pixmaps at a few sizes, of the state's icon and of the attention icon.
  for (const auto* pixmaps : {&properties->icon_pixmap, &properties->attention_icon_pixmap}) {
    std::set<int> sizes;
    for (const Pixmap& pixmap : *pixmaps) {
      EXPECT_EQ(pixmap.width, pixmap.height);
      EXPECT_EQ(pixmap.bytes, static_cast<std::size_t>(pixmap.width * pixmap.height * 4));
      sizes.insert(pixmap.width);
    }
    EXPECT_EQ(sizes, (std::set<int>{16, 22, 32}));
  }
  EXPECT_EQ(properties->tooltip_icon, text.at("IconName"));
  EXPECT_FALSE(properties->tooltip_title.empty());

  // The menu: the version greyed, then the three actions.
  const auto layout = menu_layout(panel, item, text.at("Menu"));
  ASSERT_TRUE(layout);
  const MenuNode& root = layout->second;
  const auto shown = labels(root);
  ASSERT_EQ(shown.size(), 4u);
  EXPECT_NE(shown[0].find(AGENT_VERSION), std::string::npos) << shown[0];
  EXPECT_EQ(property(root, entry_id(root, shown[0]), "enabled"), "false");
  EXPECT_EQ(shown[1], "Open status page");
  EXPECT_EQ(shown[2], "Start at login");
  EXPECT_EQ(shown[3], "Quit");
  const int login = entry_id(root, "Start at login");
  EXPECT_EQ(property(root, login, "toggle-type"), "checkmark");
  EXPECT_TRUE(eventually([&] { return login_state(panel, item) == "1"; }))
      << "not checked while the units are not masked";
  // With a watcher there, the desktop says nothing.
  EXPECT_EQ(agent->err(), "");
}

TEST_F(AgentDesktop, StartAtLoginMasksAndUnmasksTheUnits) {
  PrivateBus bus;
  WatcherStandIn watcher(bus.address());
  ManagerStandIn manager(bus.address(), {});
  auto agent = start_agent(bus.address());
  const std::string item = registered(watcher);
  ASSERT_FALSE(item.empty());
  BusClient panel(bus.address());
  ASSERT_TRUE(eventually([&] { return login_state(panel, item) == "1"; }));
  const auto layout = menu_layout(panel, item, "/MenuBar");
  const int login = entry_id(layout->second, "Start at login");

  ASSERT_TRUE(click_entry(panel, item, "/MenuBar", login));
  ASSERT_TRUE(eventually([&] { return !manager.calls("Reload").empty(); }));
  const auto masked = manager.calls("MaskUnitFiles");
  ASSERT_EQ(masked.size(), 1u);
  // as files, b runtime = false, b force.
  ASSERT_EQ(masked[0].args.size(), 4u);
  EXPECT_EQ((std::set<std::string>{masked[0].args[0], masked[0].args[1]}), UNITS);
  EXPECT_EQ(masked[0].args[2], "false");
  EXPECT_EQ(masked[0].args[3], "true");
  EXPECT_TRUE(eventually([&] { return login_state(panel, item) == "0"; }));

  ASSERT_TRUE(click_entry(panel, item, "/MenuBar", login));
  ASSERT_TRUE(eventually([&] { return manager.calls("Reload").size() == 2; }));
  const auto unmasked = manager.calls("UnmaskUnitFiles");
  ASSERT_EQ(unmasked.size(), 1u);
  ASSERT_EQ(unmasked[0].args.size(), 3u);
  EXPECT_EQ((std::set<std::string>{unmasked[0].args[0], unmasked[0].args[1]}), UNITS);
  EXPECT_EQ(unmasked[0].args[2], "false");
  EXPECT_TRUE(eventually([&] { return login_state(panel, item) == "1"; }));

  // Masked from elsewhere (systemctl --user mask): the menu says so once it
  // is opened again.
  manager.set_unit_file_state("quorbel-agent.socket", "masked");
  ASSERT_GE(sd_bus_call_method(panel.bus(), item.c_str(), "/MenuBar", "com.canonical.dbusmenu",
                               "AboutToShow", nullptr, nullptr, "i", 0),
            0);
  EXPECT_TRUE(eventually([&] { return login_state(panel, item) == "0"; }));
  EXPECT_EQ(agent->stop(SIGINT), 0);
}

TEST_F(AgentDesktop, OpenStatusPageRunsXdgOpenWithTheManagersDisplay) {
  PrivateBus bus;
  WatcherStandIn watcher(bus.address());
  ManagerStandIn manager(bus.address(), {.environment = {"HOME=/home/x", "DISPLAY=:42"}});
  auto agent = start_agent(bus.address());
  const std::string item = registered(watcher);
  ASSERT_FALSE(item.empty());
  BusClient panel(bus.address());
  const auto layout = menu_layout(panel, item, "/MenuBar");
  ASSERT_TRUE(layout);

  ASSERT_TRUE(click_entry(panel, item, "/MenuBar", entry_id(layout->second, "Open status page")));
  ASSERT_TRUE(eventually([&] { return !read_file(opened()).empty(); })) << agent->err();
  EXPECT_EQ(read_file(opened()), "DISPLAY=:42\n" + PAGE + "\n");
  // A left click on the icon opens it too.
  ASSERT_TRUE(activate_item(panel, item));
  EXPECT_TRUE(eventually([&] {
    return read_file(opened()) == "DISPLAY=:42\n" + PAGE + "\nDISPLAY=:42\n" + PAGE + "\n";
  }));

  // The browser is the person's: the agent's stops leave it running.
  const std::string browser = read_file(tools.scratch() / "browser.pid");
  ASSERT_FALSE(browser.empty());
  EXPECT_EQ(agent->stop(SIGINT), 0);
  expect_shutdown_ran_once_last(*agent, tools);
  EXPECT_EQ(kill(std::stoi(browser), 0), 0) << "the agent's stops ended the browser";
}

TEST_F(AgentDesktop, OpenStatusPageGoesThroughThePortalWhereOneRuns) {
  PrivateBus bus;
  WatcherStandIn watcher(bus.address());
  ManagerStandIn manager(bus.address(), {.environment = {"DISPLAY=:42"}});
  PortalStandIn portal(bus.address());
  auto agent = start_agent(bus.address());
  const std::string item = registered(watcher);
  ASSERT_FALSE(item.empty());
  BusClient panel(bus.address());
  ASSERT_TRUE(activate_item(panel, item));
  ASSERT_TRUE(eventually([&] { return !portal.calls("OpenURI").empty(); }));
  const auto call = portal.calls("OpenURI").front();
  ASSERT_GE(call.args.size(), 2u);
  EXPECT_EQ(call.args[1], PAGE);
  std::this_thread::sleep_for(500ms);
  EXPECT_EQ(read_file(opened()), "") << "xdg-open ran as well";
}

TEST_F(AgentDesktop, QuitStopsTheAgentAsCtrlCDoes) {
  PrivateBus bus;
  WatcherStandIn watcher(bus.address());
  ManagerStandIn manager(bus.address(), {});
  auto agent = start_agent(bus.address());
  const std::string item = registered(watcher);
  ASSERT_FALSE(item.empty());
  BusClient panel(bus.address());
  const auto layout = menu_layout(panel, item, "/MenuBar");
  ASSERT_TRUE(layout);
  ASSERT_TRUE(click_entry(panel, item, "/MenuBar", entry_id(layout->second, "Quit")));
  EXPECT_EQ(agent->wait(), 0);
  expect_shutdown_ran_once_last(*agent, tools);
  // Not the service: nothing of the manager's was stopped.
  EXPECT_FALSE(manager.calls("GetUnitByPID").empty());
  EXPECT_TRUE(manager.calls("StopUnit").empty());
  EXPECT_FALSE(panel.has_owner(item)) << "the item stayed";
}

// Under quorbel-agent.service, "Quit" stops the socket unit, whose stop
// takes the service with it: the manager's one SIGTERM ends the agent, and
// no end signal of the agent's own cuts its stops short (kill-emulator takes
// a second here, which a second signal would end).
TEST_F(AgentDesktop, QuitUnderTheServiceStopsTheSocket) {
  tools.fake_script("kill-emulator", "sleep 1\nexit 0\n");
  PrivateBus bus;
  WatcherStandIn watcher(bus.address());
  auto agent = start_agent(bus.address());
  ManagerStandIn manager(bus.address(), {.service_pid = agent->pid()});
  const std::string item = registered(watcher);
  ASSERT_FALSE(item.empty());
  BusClient panel(bus.address());
  const auto layout = menu_layout(panel, item, "/MenuBar");
  ASSERT_TRUE(layout);
  ASSERT_TRUE(click_entry(panel, item, "/MenuBar", entry_id(layout->second, "Quit")));
  EXPECT_EQ(agent->wait(), 0);
  const auto stopped = manager.calls("StopUnit");
  ASSERT_EQ(stopped.size(), 1u);
  EXPECT_EQ(stopped[0].args, (std::vector<std::string>{"quorbel-agent.socket", "replace"}));
  expect_shutdown_ran_once_last(*agent, tools);
}

TEST_F(AgentDesktop, RegistersAgainAfterTheWatcherRestarts) {
  PrivateBus bus;
  auto watcher = std::make_unique<WatcherStandIn>(bus.address());
  auto agent = start_agent(bus.address());
  const std::string item = registered(*watcher);
  ASSERT_FALSE(item.empty());
  watcher.reset();
  WatcherStandIn restarted(bus.address());
  EXPECT_EQ(registered(restarted), item);
  EXPECT_EQ(agent->err(), "");
}

TEST_F(AgentDesktop, WithoutAWatcherItSaysOneLineAndRegistersWhenOneStarts) {
  PrivateBus bus;
  auto agent = start_agent(bus.address());
  BusClient panel(bus.address());
  const std::string item = "org.kde.StatusNotifierItem-" + std::to_string(agent->pid()) + "-1";
  ASSERT_TRUE(eventually([&] { return panel.has_owner(item); }));
  ASSERT_TRUE(eventually([&] { return !agent->err().empty(); }));
  std::this_thread::sleep_for(300ms);
  const std::string said = agent->err();
  EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1) << said;
  EXPECT_NE(said.find("StatusNotifierWatcher"), std::string::npos) << said;
  // The service starts before the panel.
  WatcherStandIn watcher(bus.address());
  EXPECT_EQ(registered(watcher), item);
  EXPECT_EQ(agent->err(), said);
}

// The bus is there later than the agent, then goes and comes back: each
// time it comes, the item registers.
TEST_F(AgentDesktop, RegistersWheneverTheBusComes) {
  const fs::path socket = tools.scratch() / "session-bus";
  const std::string address = "unix:path=" + socket.string();
  auto agent = start_agent(address);
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    PrivateBus bus({.socket = socket});
    WatcherStandIn watcher(bus.address());
    EXPECT_FALSE(registered(watcher).empty()) << agent->err();
  }
  EXPECT_TRUE(agent->running());
}

// Without DBUS_SESSION_BUS_ADDRESS the bus is $XDG_RUNTIME_DIR/bus, where
// there is one; where neither is, nothing of the desktop runs: libsystemd is
// not even loaded, and nothing is said.
TEST_F(AgentDesktop, TheRuntimeFoldersBusElseNothing) {
  {
    const fs::path runtime = tools.scratch() / "runtime";
    fs::create_directories(runtime);
    Agent agent(tools, {tools.agent(), {}, {"XDG_RUNTIME_DIR=" + runtime.string()}, true});
    ASSERT_EQ(get("/ping/").status, 200);
    const std::string maps = read_file("/proc/" + std::to_string(agent.pid()) + "/maps");
    ASSERT_NE(maps.find("libpcre2-8"), std::string::npos) << "not the agent's map";
    EXPECT_EQ(maps.find("libsystemd"), std::string::npos);
    EXPECT_EQ(agent.err(), "");
  }
  PrivateBus bus;
  WatcherStandIn watcher(bus.address());
  Agent agent(tools, {tools.agent(), {}, {"XDG_RUNTIME_DIR=" + bus.folder().string()}, true});
  EXPECT_FALSE(registered(watcher).empty()) << agent.err();
}

}  // namespace
}  // namespace quorbel::testing
