// The agent with real adb and the stand-in emulator, which the test starts
// itself: /echeck/ finds it, /replstart/ forwards port 8001 and starts the
// companion on it.
#include <gtest/gtest.h>

#include <optional>

#include "agent_fixture.hpp"
#include "agent_replies.hpp"
#include "banner.hpp"
#include "companion_commands.hpp"
#include "real_adb.hpp"

namespace quorbel::testing {
namespace {

class AgentWithStandin : public ::testing::Test {
 protected:
  PortLock port;
};

TEST_F(AgentWithStandin, EcheckThenReplstartThroughRealAdb) {
  struct Case {
    const char* what;
    bool before_server;  // started before the adb server, which finds it on 5555
    std::vector<std::string> options;
    std::vector<std::string> commands;  // what the device is asked to run
    int failure;                        // the failing command's status; 0: none fails
  };
  const Case cases[] = {
      {"found by the adb server's scan on start",
       true,
       {"--console-port", "5554", "--no-announce"},
       {MENU_KEY, START_COMPANION},
       0},
      {"announced to the running adb server",
       false,
       {"--console-port", "auto"},
       {MENU_KEY, START_COMPANION},
       0},
      {"the companion does not start",
       false,
       {"--console-port", "auto", "--exit", "3:am start *"},
       {MENU_KEY, START_COMPANION},
       3},
      {"the menu key fails",
       false,
       {"--console-port", "auto", "--exit", "42:input keyevent 82"},
       {MENU_KEY},
       42},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    AdbSandbox adb;
    ToolsFolder tools;
    tools.real_adb_wrapper();
    std::optional<Standin> standin;
    if (c.before_server) standin.emplace(tools.scratch(), c.options, adb.env());
    Agent agent(tools, {tools.agent(), {}, adb.env(), true});
    if (!c.before_server) {
      EXPECT_EQ(get("/echeck/").body, no_device_reply());  // starts the server
      standin.emplace(tools.scratch(), c.options, adb.env());
    }
    const std::string serial = standin->serial();
    // Right after the server connects, adb may list the device "offline".
    ASSERT_TRUE(eventually([&] { return get("/echeck/").body == device_reply(serial); }))
        << get("/echeck/").body << "\n"
        << standin->err();

    const HttpReply reply = get("/replstart/" + serial);
    EXPECT_EQ(reply.status, 200);
    EXPECT_TRUE(reply.body.empty());
    EXPECT_EQ(standin->commands(), c.commands);
    const Lines printed = after_banner(agent.out_lines()).value_or(Lines{});
    ASSERT_FALSE(printed.empty()) << agent.out();
    EXPECT_EQ(printed.back(), c.failure == 0 ? "Device = " + serial
                                             : "Problem starting companion app : status " +
                                                   std::to_string(c.failure))
        << agent.out();
    EXPECT_EQ(reply.has("access-control-allow-origin"), c.failure == 0);
    EXPECT_EQ(reply.has("access-control-allow-headers"), c.failure == 0);
    // The forward is in place before anything runs on the device.
    const std::string bytes = "to the companion and back";
    EXPECT_EQ(round_trip(8001, bytes), bytes);
  }
}

}  // namespace
}  // namespace quorbel::testing
