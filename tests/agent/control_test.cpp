// /start/, /emulatorreset/, /reset/ and the shutdown sequence at the end.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <fstream>
#include <future>

#include "agent_fixture.hpp"
#include "agent_replies.hpp"
#include "banner.hpp"
#include "files.hpp"

namespace quorbel::testing {
namespace {

class Control : public ::testing::Test {
 protected:
  PortLock port;
};

TEST_F(Control, ResetReportsEachStopAndAnswersOk) {
  struct Case {
    int kill_status;
    int adb_status;
    const char* emulator_line;
    const char* adb_line;
  };
  const Case cases[] = {
      {0, 0, "Killed emulator", "Killed adb"},
      {1, 0, "Problem stopping emulator : status 1", "Killed adb"},
      {0, 4, "Killed emulator", "Problem stopping adb : status 4"},
      {0, 9, "Killed emulator", "Problem stopping adb : status 9"},
      {2, 127, "Problem stopping emulator : status 2", "Problem stopping adb : status 127"},
  };
  for (const auto& c : cases) {
    ToolsFolder tools;
    tools.fake_adb("echo 'to be dropped'; exit " + std::to_string(c.adb_status) + "\n");
    tools.fake_script("kill-emulator",
                      "echo 'not shown'; exit " + std::to_string(c.kill_status) + "\n");
    Agent agent(tools);
    const HttpReply reply = get("/reset/");
    EXPECT_EQ(reply.status, 200);
    EXPECT_EQ(reply.body, ok_reply());
    EXPECT_EQ(reply.header("access-control-allow-origin"), "*");
    EXPECT_EQ(after_banner(agent.out_lines()), (Lines{c.emulator_line, c.adb_line})) << agent.out();
    EXPECT_EQ(get("/ping/").status, 200) << "the agent stopped serving after /reset/";
    EXPECT_TRUE(agent.running());
  }
}

TEST_F(Control, ScriptsAnswerWhenTheyEndWhateverTheirStatus) {
  for (const std::string endpoint : {"start", "emulatorreset"}) {
    const std::string script = endpoint == "start" ? "run-emulator" : "reset-emulator";
    for (const int status : {0, 1, 42}) {
      ToolsFolder tools;
      const fs::path done = tools.scratch() / "done";
      tools.fake_script(script,
                        "sleep 1; echo 'booting the emulator'; echo 'to stderr' >&2; "
                        "touch '" +
                            done.string() + "'; exit " + std::to_string(status) + "\n");
      Agent agent(tools);
      const HttpReply reply = get("/" + endpoint + "/");
      EXPECT_TRUE(fs::exists(done)) << endpoint << ": answered before the script ended";
      EXPECT_EQ(reply.status, 200) << endpoint;
      EXPECT_TRUE(reply.body.empty()) << endpoint;
      EXPECT_EQ(reply.header("access-control-allow-origin"), "*") << endpoint;
      EXPECT_EQ(after_banner(agent.out_lines()), Lines{"booting the emulator"}) << agent.out();
      EXPECT_NE(agent.err().find("to stderr\n"), std::string::npos);
    }
  }
}

// Ctrl-C while /start/ waits: the script's shell is killed at once, the
// request gets no answer, and the shutdown sequence runs once.
TEST_F(Control, InterruptWhileAScriptRunsEndsTheAgentAtOnce) {
  ToolsFolder tools;
  const fs::path pid_file = tools.scratch() / "script.pid";
  tools.fake_adb("exit 0\n");
  tools.fake_script("kill-emulator", "exit 0\n");
  tools.fake_script("run-emulator", "echo $$ > '" + pid_file.string() + "'; exec sleep 30\n");
  Agent agent(tools);
  auto pending = std::async(std::launch::async, [] { return get("/start/"); });
  ASSERT_TRUE(eventually([&] { return !read_file(pid_file).empty(); }));
  const pid_t script = std::stoi(read_file(pid_file));

  const auto began = std::chrono::steady_clock::now();
  EXPECT_EQ(agent.stop(SIGINT, 10s), 0);
  EXPECT_LT(std::chrono::steady_clock::now() - began, 5s);
  EXPECT_EQ(kill(script, 0), -1) << "the script still runs";
  EXPECT_EQ(pending.get().status, 0) << "the interrupted request got an answer";

  expect_shutdown_ran_once(agent, tools);
}

// A second interrupt while the agent stops ends the command that runs and
// skips the rest of the sequence.
TEST_F(Control, SecondInterruptWhileStoppingEndsAtOnce) {
  ToolsFolder tools;
  const fs::path pid_file = tools.scratch() / "kill.pid";
  tools.fake_adb("exit 0\n");
  tools.fake_script("kill-emulator", "echo $$ > '" + pid_file.string() + "'; exec sleep 30\n");
  Agent agent(tools);
  kill(agent.pid(), SIGINT);
  ASSERT_TRUE(eventually([&] { return !read_file(pid_file).empty(); }));
  const pid_t stopper = std::stoi(read_file(pid_file));
  const auto began = std::chrono::steady_clock::now();
  EXPECT_EQ(agent.stop(SIGINT, 10s), 0);
  EXPECT_LT(std::chrono::steady_clock::now() - began, 5s);
  EXPECT_EQ(kill(stopper, 0), -1) << "the kill script still runs";
  EXPECT_TRUE(tools.calls("adb").empty()) << "the rest of the sequence ran";
  EXPECT_EQ(after_banner(agent.out_lines()), Lines{}) << agent.out();
}

// The kill script left running by a reset that the user interrupts.
TEST_F(Control, InterruptDuringResetSkipsTheRestAndStillShutsDown) {
  ToolsFolder tools;
  const fs::path pid_file = tools.scratch() / "kill.pid";
  tools.fake_adb("exit 0\n");
  tools.fake_script("kill-emulator", "if [ ! -e '" + pid_file.string() + "' ]; then echo $$ > '" +
                                         pid_file.string() + "'; exec sleep 30; fi\nexit 0\n");
  Agent agent(tools);
  auto pending = std::async(std::launch::async, [] { return get("/reset/"); });
  ASSERT_TRUE(eventually([&] { return !read_file(pid_file).empty(); }));
  EXPECT_EQ(agent.stop(SIGTERM, 10s), 0);
  pending.get();  // answered or not: the agent was ending meanwhile
  // The reset's sequence was cut short; the exit's own sequence ran whole.
  EXPECT_EQ(tools.calls("kill-emulator").size(), 2u);
  EXPECT_EQ(tools.calls("adb"), (std::vector<std::vector<std::string>>{{"kill-server"}}));
  EXPECT_EQ(after_banner(agent.out_lines()), (Lines{"Killed emulator", "Killed adb"}))
      << agent.out();
}

}  // namespace
}  // namespace quorbel::testing
