// What a command gets from the agent: descriptors, signals, process group,
// and its arguments exactly as given, whatever the serial holds.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <sstream>

#include "agent_fixture.hpp"
#include "agent_replies.hpp"
#include "files.hpp"
#include "tooling/commands/shell_quote.hpp"

namespace quorbel::testing {
namespace {

class Hygiene : public ::testing::Test {
 protected:
  PortLock port;
  ToolsFolder tools;
};

TEST_F(Hygiene, CommandGetsOnlyItsStandardDescriptorsAndDefaultSignals) {
  const std::string record = tools.scratch().string();
  // The shell's signal state is read first and by builtins alone: once the
  // shell has started a command, it has cleared its signal mask itself (and
  // blocks every signal for a moment while it starts one). Then ls runs as a
  // child of the script's shell and lists the shell's descriptors; their
  // flags tell which ones came through exec.
  tools.write_script(
      "from-Android-SDK/platform-tools/adb",
      "#!/bin/sh\n"
      "while IFS= read -r line; do printf '%s\\n' \"$line\"; done < /proc/$$/status > '" +
          record +
          "/status'\n"
          "ls /proc/$$/fd > '" +
          record +
          "/fds'\n"
          "for n in $(cat '" +
          record +
          "/fds'); do\n"
          "  echo \"$n $(grep flags /proc/$$/fdinfo/$n)\"\n"
          "done > '" +
          record +
          "/fdinfo'\n"
          "cat /proc/$$/stat > '" +
          record +
          "/stat'\n"
          "echo 'List of devices attached'\n");
  Agent agent(tools);
  // Another client's connection stays open while the command runs.
  const int other = connect_to_agent();
  const std::string partial = "GET /ping/ HTTP/1.1\r\nHost: x\r\n";
  ASSERT_EQ(write(other, partial.data(), partial.size()), static_cast<ssize_t>(partial.size()));
  EXPECT_EQ(get("/ucheck/").status, 200);
  close(other);

  // A descriptor that came through exec cannot be close-on-exec; those
  // that are belong to the shell itself (it keeps the script open).
  std::istringstream fdinfo(read_file(tools.scratch() / "fdinfo"));
  std::vector<int> inherited;
  for (std::string line; std::getline(fdinfo, line);) {
    std::istringstream fields(line);
    int number = -1;
    std::string label, flags;
    fields >> number >> label >> flags;
    ASSERT_EQ(label, "flags:") << line;
    if ((std::stoul(flags, nullptr, 8) & O_CLOEXEC) == 0) inherited.push_back(number);
  }
  EXPECT_EQ(inherited, (std::vector<int>{0, 1, 2}));

  const std::string status = read_file(tools.scratch() / "status");
  EXPECT_NE(status.find("SigBlk:\t0000000000000000\n"), std::string::npos) << status;
  EXPECT_NE(status.find("SigIgn:\t0000000000000000\n"), std::string::npos) << status;

  const std::string stat = read_file(tools.scratch() / "stat");
  std::istringstream fields(stat.substr(stat.rfind(')') + 2));
  std::string state;
  pid_t parent = 0, group = 0;
  fields >> state >> parent >> group;
  EXPECT_EQ(group, getpgid(agent.pid())) << "the command left the agent's process group";
}

// The agent raises its own open-file limit for its connections; its
// commands get the one it was started with, soft and hard.
TEST_F(Hygiene, CommandGetsTheOpenFileLimitTheAgentWasStartedWith) {
  rlimit own{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &own), 0);
  if (own.rlim_max != RLIM_INFINITY && own.rlim_max <= 1024) {
    GTEST_SKIP() << "the hard limit on open files leaves no room for a raise";
  }
  const std::string hard =
      own.rlim_max == RLIM_INFINITY ? "unlimited" : std::to_string(own.rlim_max);
  const fs::path limits = tools.scratch() / "limits";
  tools.fake_adb("{ ulimit -Sn; ulimit -Hn; } > " + shell_quote(limits.string()) +
                 "\necho 'List of devices attached'\n");
  tools.write_script("start-agent", "#!/bin/sh\nulimit -S -n 1024\nexec " +
                                        shell_quote(tools.agent().string()) + "\n");
  Agent agent(tools, {tools.dir() / "start-agent", {}, {}, true});
  EXPECT_EQ(get("/ucheck/").status, 200);
  EXPECT_EQ(read_file(limits), "1024\n" + hard + "\n");

  // The agent's own soft limit is its hard one.
  std::istringstream proc(read_file("/proc/" + std::to_string(agent.pid()) + "/limits"));
  std::string soft_now, hard_now;
  for (std::string line; std::getline(proc, line);) {
    if (line.rfind("Max open files", 0) == 0) {
      std::istringstream(line.substr(std::string("Max open files").size())) >> soft_now >> hard_now;
    }
  }
  EXPECT_EQ(soft_now, hard) << "the agent did not raise its own limit";
  EXPECT_EQ(hard_now, hard);
}

// Every serial reaches adb as one unchanged argument, and nothing in it runs.
TEST_F(Hygiene, HostileSerialsReachAdbUnchanged) {
  const fs::path canary = tools.scratch() / "pwned";
  const std::string c = canary.string();
  tools.fake_adb("exit 1\n");  // the forward fails, so each serial makes one call
  const std::string serials[] = {
      "it's",
      "\"quoted\"",
      "$(touch " + c + ")",
      "`touch " + c + "`",
      "a; touch " + c,
      "a | touch " + c,
      "a && touch " + c,
      "*",
      "-rf",
      "--help",
      "$HOME",
      "~",
      "a b\tc",
      "line\nbreak",
      "Żółw 数字 😀",
      "'\\''",
      "\\",
      "%41",
      std::string(3000, 'x') + "'",
  };
  Agent agent(tools);
  for (const auto& serial : serials) {
    const HttpReply reply = get("/replstart/" + url_encode(serial));
    EXPECT_EQ(reply.status, 200) << serial;
  }
  const auto calls = tools.calls("adb");
  ASSERT_EQ(calls.size(), std::size(serials));
  for (std::size_t i = 0; i < calls.size(); ++i) {
    const std::vector<std::string> expected = {"-s", serials[i], "forward", "tcp:8001", "tcp:8001"};
    EXPECT_EQ(calls[i], expected) << "serial " << serials[i];
  }
  EXPECT_FALSE(fs::exists(canary)) << "a serial ran a command";
}

// A tools folder whose path means something to the shell runs the tool
// itself and nothing else.
TEST_F(Hygiene, ToolsFolderPathIsQuoted) {
  ToolsFolder odd("q $(touch pwned) `touch pwned2` \"x\" \\ it's");
  odd.fake_adb("echo 'List of devices attached'; echo 'R58M\tdevice'\n");
  Agent agent(odd, {odd.agent(), odd.scratch(), {}, true});
  EXPECT_EQ(get("/ucheck/").body, device_reply("R58M"));
  EXPECT_FALSE(fs::exists(odd.scratch() / "pwned"));
  EXPECT_FALSE(fs::exists(odd.scratch() / "pwned2"));
}

}  // namespace
}  // namespace quorbel::testing
