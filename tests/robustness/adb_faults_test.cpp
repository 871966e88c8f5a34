// An adb that misbehaves: a flood of output, a death by signal, a process
// left behind that keeps its output open. The agent reads what there is,
// reports what it must, and keeps serving.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <future>
#include <string>

#include "agent_fixture.hpp"
#include "agent_replies.hpp"
#include "banner.hpp"
#include "raw_client.hpp"

namespace quorbel::testing {
namespace {

class AdbFaults : public ::testing::Test {
 protected:
  PortLock port;
  ToolsFolder tools;
};

// 350,000 lines of devices that are not ready, 10.5 MB, before the ready ones.
TEST_F(AdbFaults, ReadyDevicesAfterTenMegabytesOfOtherLines) {
  tools.fake_adb(
      "printf 'List of devices attached\\n'\n"
      "yes 'FILLER0123456789abcdef\toffline' | head -n 350000\n"
      "printf 'R58MREADY\\tdevice\\nemulator-5562\\tdevice\\n'\n");
  Agent agent(tools);
  EXPECT_EQ(get("/ucheck/").body, device_reply("R58MREADY"));
  EXPECT_EQ(get("/echeck/").body, device_reply("emulator-5562"));
  EXPECT_EQ(after_banner(agent.out_lines()), Lines{}) << agent.out();
  EXPECT_EQ(get("/ping/").status, 200);
}

// An adb ended by a signal fails the check whatever it printed before.
TEST_F(AdbFaults, AdbEndedBySignal) {
  struct Case {
    const char* what;
    const char* body;
    const char* line;
  };
  const Case cases[] = {
      {"killed before printing anything", "kill -KILL $$\n",
       "Problem checking for devices : status -9"},
      {"killed after listing a ready device",
       "printf 'List of devices attached\\nR58M\\tdevice\\n'; kill -KILL $$\n",
       "Problem checking for devices : status -9"},
      {"terminated after listing a ready device",
       "printf 'List of devices attached\\nR58M\\tdevice\\n'; kill -TERM $$\n",
       "Problem checking for devices : status -15"},
  };
  Agent agent(tools);
  // The lines after the banner, one more for each case.
  Lines printed;
  const auto printed_now = [&] { return after_banner(agent.out_lines()).value_or(Lines{}); };
  for (const auto& c : cases) {
    tools.fake_adb(c.body);
    const HttpReply reply = get("/ucheck/");
    EXPECT_EQ(reply.status, 200) << c.what;
    EXPECT_EQ(reply.body, no_device_reply()) << c.what;
    ASSERT_TRUE(eventually([&] { return printed_now().size() == printed.size() + 1; })) << c.what;
    printed.push_back(c.line);
    EXPECT_EQ(printed_now(), printed) << c.what;
    EXPECT_EQ(get("/ping/").status, 200) << c.what;
  }
}

// adb ends at once but leaves a process behind that still holds its output:
// the check waits for that process and reads what it writes, while /ping/
// is answered meanwhile. The process writes its line when the test lets it.
TEST_F(AdbFaults, ProcessLeftBehindHoldingTheOutput) {
  const fs::path go = tools.scratch() / "go";
  tools.fake_adb(
      "printf 'List of devices attached\\n'\n"
      "(i=0; while [ ! -e '" +
      go.string() +
      "' ] && [ $i -lt 600 ]; do sleep 0.05; i=$((i+1)); done\n"
      " printf 'LATE42\\tdevice\\n') &\n"
      "exit 0\n");
  Agent agent(tools);
  auto check = std::async(std::launch::async, [] { return get("/ucheck/"); });
  ASSERT_TRUE(eventually([&] { return tools.calls("adb").size() == 1; }));
  for (int i = 0; i < 3; ++i) {
    const HttpReply ping = http("GET", "/ping/", {}, {}, 10s);
    EXPECT_EQ(ping.status, 200) << "probe " << i << " while the check waits";
  }
  EXPECT_EQ(check.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout)
      << "the check answered before the process left behind closed its output";
  std::ofstream(go).put('\n');
  EXPECT_EQ(check.get().body, device_reply("LATE42"));
  EXPECT_EQ(after_banner(agent.out_lines()), Lines{}) << agent.out();
}

}  // namespace
}  // namespace quorbel::testing
