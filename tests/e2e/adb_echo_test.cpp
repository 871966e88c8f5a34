// Debian's adb names a device it cannot find in its complaint on standard
// error, and the page chooses that name: through the agent the complaint
// reaches the console escaped, whether adb finds its server running or
// starts it itself.
#include <gtest/gtest.h>

#include "agent_fixture.hpp"
#include "banner.hpp"
#include "real_adb.hpp"

namespace quorbel::testing {
namespace {

class AdbEcho : public ::testing::Test {
 protected:
  PortLock port;
};

// Wherever the serial appears in adb's complaint it reads as on the agent's
// serial line, its line feeds too: the complaint stays one line, and no
// console line begins with what the page sent.
TEST_F(AdbEcho, HostileSerialInAdbsComplaintIsEscaped) {
  const struct {
    std::string path;
    std::string complaint;  // adb's line on the console, written out by hand
  } cases[] = {
      // ESC ] 0 ; x BEL X: a terminal title; then a line feed and a forged line.
      {"/replstart/%1B%5D0%3Bx%07X%0Aforged",
       R"(adb: error: device '\x1B]0;x\x07X\x0Aforged' not found)"
       "\n"},
      {"/replstart/%1B%5D0%3Bpwned%07X%0Aforged%20line",
       R"(adb: error: device '\x1B]0;pwned\x07X\x0Aforged line' not found)"
       "\n"},
      {"/replstart/R58M%0D%0AKilled%20adb",
       R"(adb: error: device 'R58M\x0D\x0AKilled adb' not found)"
       "\n"},
      {"/replstart/%C2%9B2J%0A%C2%85Killed%20emulator",
       R"(adb: error: device '\xC2\x9B2J\x0A\xC2\x85Killed emulator' not found)"
       "\n"},
  };
  for (const auto& c : cases) {
    for (const bool server_first : {true, false}) {
      SCOPED_TRACE(c.path + (server_first ? ": the adb server runs" : ": adb starts the server"));
      AdbSandbox adb;
      ToolsFolder tools;
      tools.real_adb_wrapper();
      Agent agent(tools, {tools.agent(), {}, adb.env(), true});
      if (server_first) {
        ASSERT_EQ(adb.adb({"start-server"}).status, 0);
      }
      const std::size_t before = agent.err().size();
      EXPECT_EQ(get(c.path).status, 200);
      const std::string said = agent.err().substr(before);
      // What adb says of starting its server comes first.
      if (server_first) {
        EXPECT_EQ(said, c.complaint);
      } else {
        EXPECT_TRUE(said.ends_with("\n" + c.complaint)) << said;
      }
      EXPECT_EQ(said.find_first_of("\x1B\x07"), std::string::npos) << said;
      // The serial's line, escaped, then the failure.
      const Lines printed = after_banner(agent.out_lines()).value_or(Lines{});
      ASSERT_EQ(printed.size(), 2u) << agent.out();
      EXPECT_EQ(printed[1], "Problem starting companion app : status 1");
    }
  }
}

}  // namespace
}  // namespace quorbel::testing
