// The whole road with Debian's adb, the shipped adb wrapper and emulator
// scripts, and the stand-in playing the SDK's emulator: /start/ boots it,
// /echeck/ finds it, /replstart/ starts the companion on it, /reset/ stops
// it and the adb server, and Ctrl-C leaves nothing running.
#include <gtest/gtest.h>
#include <signal.h>

#include <cstdlib>

#include "agent_fixture.hpp"
#include "agent_replies.hpp"
#include "companion_commands.hpp"
#include "files.hpp"
#include "real_adb.hpp"
#include "tooling/commands/shell_quote.hpp"

namespace quorbel::testing {
namespace {

const std::string AVD = "quorbel_test_avd";
constexpr auto BOOT_DELAY = 1500ms;

// The SDK's emulator program: lists one AVD, and for that AVD becomes the
// stand-in (which tells the adb server of $ANDROID_ADB_SERVER_PORT about
// itself, as an emulator does). Records its arguments and its pid.
std::string fake_emulator(const fs::path& scratch) {
  const std::string calls = shell_quote((scratch / "emulator.calls").string());
  return "#!/bin/sh\n"
         "printf '%s\\n' \"$*\" >> " +
         calls +
         "\n"
         "if [ \"$1\" = -list-avds ]; then echo " +
         AVD +
         "; exit 0; fi\n"
         "avd=\n"
         "while [ $# -gt 0 ]; do\n"
         "  if [ \"$1\" = -avd ] && [ $# -gt 1 ]; then avd=$2; shift; fi\n"
         "  shift\n"
         "done\n"
         "if [ \"$avd\" != " +
         AVD +
         " ]; then echo \"emulator: no AVD named '$avd'\" >&2; exit 1; fi\n"
         "echo $$ > " +
         shell_quote((scratch / "standin.pid").string()) +
         "\n"
         "exec " +
         shell_quote(QUORBEL_STANDIN_BINARY) + " --log " +
         shell_quote((scratch / "commands.log").string()) + " --boot-delay " +
         std::to_string(BOOT_DELAY.count()) + " --avd " + AVD + "\n";
}

// The shipped emulator scripts, into the tools folder.
void emulator_scripts(const ToolsFolder& tools) {
  for (const std::string name : {"run-emulator", "reset-emulator", "kill-emulator"}) {
    tools.write_script(name, read_file(fs::path(QUORBEL_SCRIPTS_DIR) / name));
  }
}

// Ends the stand-in the emulator program became, should the road stop
// half-way; only that process, found by its recorded pid.
class StandinReaper {
 public:
  explicit StandinReaper(fs::path pid_file) : pid_file_(std::move(pid_file)) {}
  ~StandinReaper() {
    const pid_t standin = pid();
    if (standin <= 0 || process_gone(standin)) return;
    const std::string command = read_file("/proc/" + std::to_string(standin) + "/cmdline");
    if (command.find("quorbel-standin") != std::string::npos) kill(standin, SIGKILL);
  }
  pid_t pid() const {
    const std::string text = read_file(pid_file_);
    return text.empty() ? -1 : std::stoi(text);
  }

 private:
  fs::path pid_file_;
};

class Road : public ::testing::Test {
 protected:
  PortLock port;
};

TEST_F(Road, StartFindLaunchResetInterrupt) {
  AdbSandbox adb;
  ToolsFolder tools;
  tools.real_adb_wrapper();
  emulator_scripts(tools);
  const fs::path sdk = tools.scratch() / "android-sdk";
  write_program(sdk / "emulator" / "emulator", fake_emulator(tools.scratch()));
  StandinReaper reaper(tools.scratch() / "standin.pid");
  const char* path = std::getenv("PATH");
  std::vector<std::string> env = adb.env();
  env.insert(env.end(), {"ANDROID_HOME=" + sdk.string(), "ANDROID_SDK_ROOT=" + sdk.string(),
                         "PATH=" + (sdk / "emulator").string() + ":" + (path ? path : ""),
                         "QUORBEL_BOOT_TIMEOUT=60", "QUORBEL_POLL_SECONDS=0.2"});
  Agent agent(tools, {tools.agent(), {}, env, true});
  const auto commands = [&] { return file_lines(tools.scratch() / "commands.log"); };

  // /start/: run-emulator starts the emulator and answers once it has booted.
  const auto began = std::chrono::steady_clock::now();
  HttpReply reply = http("GET", "/start/", {}, {}, 120s);
  EXPECT_EQ(reply.status, 200);
  EXPECT_TRUE(reply.body.empty());
  EXPECT_GE(std::chrono::steady_clock::now() - began, BOOT_DELAY) << "answered before the boot";
  const auto emulator_calls = file_lines(tools.scratch() / "emulator.calls");
  ASSERT_FALSE(emulator_calls.empty()) << agent.out() << agent.err();
  EXPECT_NE(emulator_calls.back().find("-avd " + AVD), std::string::npos) << emulator_calls.back();
  const pid_t standin = reaper.pid();
  ASSERT_GT(standin, 0) << "the stand-in did not start\n" << agent.err();
  EXPECT_FALSE(process_gone(standin));
  const auto boot_polls = commands();
  ASSERT_FALSE(boot_polls.empty()) << "nobody waited for the boot";
  for (const auto& command : boot_polls) EXPECT_EQ(command, "getprop sys.boot_completed");

  // /echeck/ names it.
  EXPECT_TRUE(eventually([] { return get("/echeck/").body == device_reply("emulator-5554"); }))
      << get("/echeck/").body;

  // /replstart/: the forward, the menu key and the companion, in that order.
  reply = get("/replstart/emulator-5554");
  EXPECT_EQ(reply.status, 200);
  EXPECT_TRUE(reply.body.empty());
  EXPECT_EQ(reply.header("access-control-allow-origin"), "*");
  EXPECT_EQ(reply.header("access-control-allow-headers"), "origin, content-type");
  std::vector<std::string> expected = boot_polls;
  expected.insert(expected.end(), {MENU_KEY, START_COMPANION});
  EXPECT_EQ(commands(), expected);
  const std::string bytes = "from the page to the companion";
  EXPECT_EQ(round_trip(8001, bytes), bytes);

  // A serial adb does not know: adb's status in the line, no pair in the reply.
  const std::string unknown = "emulator-5600";
  const int status = adb.adb({"-s", unknown, "forward", "tcp:8001", "tcp:8001"}).status;
  EXPECT_NE(status, 0);
  reply = get("/replstart/" + unknown);
  EXPECT_EQ(reply.status, 200);
  EXPECT_TRUE(reply.body.empty());
  EXPECT_FALSE(reply.has("access-control-allow-origin"));
  EXPECT_FALSE(reply.has("access-control-allow-headers"));
  auto lines = agent.out_lines();
  ASSERT_GE(lines.size(), 2u);
  EXPECT_EQ(lines[lines.size() - 2], "Device = " + unknown);
  EXPECT_EQ(lines.back(), "Problem starting companion app : status " + std::to_string(status));
  EXPECT_EQ(commands(), expected) << "the device was asked to run something";

  // /reset/: kill-emulator ends the stand-in, then the adb server ends.
  reply = get("/reset/");
  EXPECT_EQ(reply.body, ok_reply());
  lines = agent.out_lines();
  ASSERT_GE(lines.size(), 2u);
  EXPECT_EQ(lines[lines.size() - 2], "Killed emulator") << agent.out() << agent.err();
  EXPECT_EQ(lines.back(), "Killed adb") << agent.out() << agent.err();
  EXPECT_TRUE(eventually([&] { return process_gone(standin); }, 10s));
  EXPECT_FALSE(port_listening(adb.port())) << "the adb server still runs";
  EXPECT_FALSE(port_listening(5554)) << "the console still listens";

  // Ctrl-C: the agent stops what may run and ends; nothing is left behind.
  EXPECT_EQ(agent.stop(SIGINT, 60s), 0);
  lines = agent.out_lines();
  ASSERT_GE(lines.size(), 2u);
  EXPECT_EQ(lines[lines.size() - 2], "Killed emulator") << agent.out() << agent.err();
  EXPECT_EQ(lines.back(), "Killed adb") << agent.out() << agent.err();
  EXPECT_TRUE(process_gone(standin));
  EXPECT_FALSE(port_listening(adb.port())) << "the adb server still runs";
  EXPECT_FALSE(port_listening(8001)) << "the forward outlived the adb server";
}

}  // namespace
}  // namespace quorbel::testing
