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

TEST_F(AdbEcho, HostileSerialInAdbsComplaintIsEscaped) {
  // ESC ] 0 ; x BEL X: a terminal title; then a line feed and a forged line.
  const std::string path = "/replstart/%1B%5D0%3Bx%07X%0Aforged";
  const std::string complaint = R"(adb: error: device '\x1B]0;x\x07X)"
                                "\nforged' not found\n";
  for (const bool server_first : {true, false}) {
    SCOPED_TRACE(server_first ? "the adb server runs" : "adb starts the adb server");
    AdbSandbox adb;
    ToolsFolder tools;
    tools.real_adb_wrapper();
    Agent agent(tools, {tools.agent(), {}, adb.env(), true});
    if (server_first) {
      ASSERT_EQ(adb.adb({"start-server"}).status, 0);
    }
    const std::size_t before = agent.err().size();
    EXPECT_EQ(get(path).status, 200);
    const std::string said = agent.err().substr(before);
    // What adb says of starting its server comes first.
    if (server_first) {
      EXPECT_EQ(said, complaint);
    } else {
      EXPECT_TRUE(said.ends_with(complaint)) << said;
    }
    EXPECT_EQ(said.find_first_of("\x1B\x07"), std::string::npos) << said;
    // The serial's line, escaped, then the failure.
    const Lines printed = after_banner(agent.out_lines()).value_or(Lines{});
    ASSERT_EQ(printed.size(), 2u) << agent.out();
    EXPECT_EQ(printed[1], "Problem starting companion app : status 1");
  }
}

}  // namespace
}  // namespace quorbel::testing
