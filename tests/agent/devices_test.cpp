// Device detection through a fake adb that prints a given list, and through
// Debian's real adb.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <fstream>

#include "agent_fixture.hpp"
#include "agent_replies.hpp"
#include "banner.hpp"
#include "ports.hpp"

namespace quorbel::testing {
namespace {

class Devices : public ::testing::Test {
 protected:
  PortLock port;
  ToolsFolder tools;

  // A fake adb whose "devices" prints `list` exactly and ends with `status`.
  void adb_lists(const std::string& list, int status = 0) {
    const fs::path file = tools.scratch() / "device-list";
    std::ofstream(file, std::ios::binary) << list;
    tools.fake_adb("if [ \"$1\" = devices ]; then cat '" + file.string() + "'; exit " +
                   std::to_string(status) + "; fi\nexit 0\n");
  }
};

const std::string NO = no_device_reply();

TEST_F(Devices, EachEndpointReportsItsKindOfDevice) {
  struct Case {
    const char* what;
    std::string list;
    std::string usb;
    std::string emulator;
  };
  const Case cases[] = {
      {"nothing attached", "List of devices attached\n\n", NO, NO},
      {"emulator and USB", "List of devices attached\nemulator-5554\tdevice\nR58M\tdevice\n\n",
       device_reply("R58M"), device_reply("emulator-5554")},
      {"CRLF, offline first", "List of devices attached\r\nAAA\toffline\r\nBBB\tdevice\r\n",
       device_reply("BBB"), NO},
      {"serial with a colon", "List of devices attached\n10.0.0.2:5555\tdevice\n", NO, NO},
      {"Unicode serial", "List of devices attached\nŻółw\tdevice\n", device_reply("Żółw"), NO},
  };
  Agent agent(tools);
  for (const auto& c : cases) {
    adb_lists(c.list);
    for (const char* path : {"/ucheck/", "/utest/"}) {
      const HttpReply reply = get(path);
      EXPECT_EQ(reply.status, 200) << c.what << " " << path;
      EXPECT_EQ(reply.body, c.usb) << c.what << " " << path;
      EXPECT_EQ(reply.header("content-type"), "application/json") << c.what;
      EXPECT_EQ(reply.header("access-control-allow-origin"), "*") << c.what;
    }
    EXPECT_EQ(get("/echeck/").body, c.emulator) << c.what;
  }
  // The checks print nothing when adb succeeds.
  EXPECT_EQ(after_banner(agent.out_lines()), Lines{}) << agent.out();
  for (const auto& call : tools.calls("adb")) {
    EXPECT_EQ(call, std::vector<std::string>{"devices"});
  }
}

TEST_F(Devices, FailingOrMissingAdbShowsOnTheConsoleAndAnswersNo) {
  Agent agent(tools);
  EXPECT_EQ(get("/ucheck/").body, NO);  // no adb in the tools folder
  EXPECT_TRUE(agent.wait_for_out("Problem checking for devices : status 127\n"));

  adb_lists("List of devices attached\nR58M\tdevice\n", 3);
  EXPECT_EQ(get("/echeck/").body, NO);
  EXPECT_TRUE(agent.wait_for_out("Problem checking for devices : status 3\n"));

  tools.fake_adb("kill -KILL $$\n");
  EXPECT_EQ(get("/utest/").body, NO);
  EXPECT_TRUE(agent.wait_for_out("Problem checking for devices : status -9\n"));
}

// A line that is not UTF-8 where the search reaches it fails the request
// with the server's own reply; the agent prints nothing and serves on.
TEST_F(Devices, UndecodableLineFailsOnlyThatRequest) {
  Agent agent(tools);
  adb_lists("List of devices attached\nAB\xC3\x28\tdevice\nR58M\tdevice\n");
  const HttpReply failed = get("/ucheck/");
  EXPECT_EQ(failed.status, 500);
  EXPECT_FALSE(failed.has("access-control-allow-origin"));
  EXPECT_EQ(after_banner(agent.out_lines()), Lines{}) << agent.out();

  adb_lists("List \xFF header\nR58M\tdevice\nAB\xC3\x28\tdevice\n");
  EXPECT_EQ(get("/ucheck/").body, device_reply("R58M"));
  EXPECT_EQ(get("/ping/").status, 200);
}

// Debian's real adb, reached through the shipped wrapper, with no device.
// The adb server it starts is private to the test and stopped again.
TEST_F(Devices, RealAdbWithNothingAttachedAnswersNo) {
  if (!fs::exists("/usr/bin/adb")) GTEST_SKIP() << "Debian's adb is not installed";
  tools.real_adb_wrapper();
  const fs::path home = tools.scratch() / "home";
  fs::create_directories(home);
  const std::string server_port = std::to_string(free_port());
  const std::vector<std::string> env = {"ANDROID_ADB_SERVER_PORT=" + server_port,
                                        "HOME=" + home.string(), "TMPDIR=" + home.string(),
                                        "ANDROID_HOME=", "ANDROID_SDK_ROOT="};
  Agent agent(tools, {tools.agent(), {}, env, true});
  EXPECT_EQ(get("/ucheck/").body, NO);
  EXPECT_EQ(get("/echeck/").body, NO);
  EXPECT_EQ(get("/utest/").body, NO);
  EXPECT_EQ(after_banner(agent.out_lines()), Lines{}) << agent.out() << agent.err();
  // The agent's end stops the adb server it started.
  EXPECT_EQ(agent.stop(SIGINT), 0);
  EXPECT_NE(agent.out().find("Killed adb\n"), std::string::npos) << agent.out();
  // The server kept its keys in the test's own home, not the user's.
  EXPECT_TRUE(fs::exists(home / ".android")) << "adb did not get the test's HOME";
}

}  // namespace
}  // namespace quorbel::testing
