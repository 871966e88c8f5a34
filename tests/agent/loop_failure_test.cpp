// A failure that leaves the agent's HTTP loops stops the agent as one end
// signal does: however many come, the stops run once and the agent ends as
// it ends on an end signal.
#include <gtest/gtest.h>
#include <signal.h>

#include "agent_fixture.hpp"

namespace quorbel::testing {
namespace {

TEST(LoopFailure, TwoLoopFailuresStopTheAgentOnceAsOneEndSignal) {
  PortLock port;
  // How the ordinary agent ends on one end signal, then the agent whose loops
  // fail twice (and no end signal comes).
  std::optional<int> on_end_signal;
  for (const bool loops_fail : {false, true}) {
    SCOPED_TRACE(loops_fail ? "two loop failures" : "one end signal");
    ToolsFolder tools;
    if (loops_fail) {
      fs::copy_file(QUORBEL_LOOP_FAILURE_AGENT, tools.agent(),
                    fs::copy_options::overwrite_existing);
    }
    tools.fake_adb("exit 0\n");
    tools.fake_script("kill-emulator", "exit 0\n");
    Agent agent(tools, {tools.agent(), {}, {}, !loops_fail});
    const std::optional<int> status = loops_fail ? agent.wait(30s) : agent.stop(SIGINT, 30s);
    ASSERT_TRUE(status.has_value()) << "the agent did not end";
    if (loops_fail) {
      EXPECT_EQ(status, on_end_signal) << "not the exit status of an end signal";
    } else {
      on_end_signal = status;
    }
    expect_shutdown_ran_once(agent, tools);
  }
}

}  // namespace
}  // namespace quorbel::testing
