// Command requests beyond what the command workers run at once wait their
// turn without costing a command or a thread; /reset/ never waits behind
// them; an interrupt closes every one of them, running or waiting, without a
// reply.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <future>
#include <sstream>
#include <string>
#include <vector>

#include "agent_fixture.hpp"
#include "agent_replies.hpp"
#include "banner.hpp"
#include "config.hpp"
#include "files.hpp"
#include "raw_client.hpp"

namespace quorbel::testing {
namespace {

constexpr std::size_t POOL = config::COMMAND_WORKERS;
const std::string DEVICE_BODY = device_reply("R58M");

class CommandPool : public ::testing::Test {
 protected:
  PortLock port;
  ToolsFolder tools;
};

// The numbers written one per line into `file`.
std::vector<long> numbers(const fs::path& file) {
  std::vector<long> found;
  std::istringstream text(read_file(file));
  for (long n; text >> n;) found.push_back(n);
  return found;
}

long threads_of(pid_t pid) {
  std::istringstream status(read_file("/proc/" + std::to_string(pid) + "/status"));
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("Threads:", 0) == 0) return std::stol(line.substr(8));
  }
  return -1;
}

// Three times the pool's worth of device checks at once, each adb taking a
// while: every one is answered, while no more adb commands run at once than
// the pool has workers, and the agent's threads stay about that many.
TEST_F(CommandPool, FloodIsAnsweredWithAtMostThePoolAtOnce) {
  const fs::path running = tools.scratch() / "running";
  const fs::path counts = tools.scratch() / "counts";
  fs::create_directories(running);
  tools.fake_adb("touch '" + running.string() + "/'$$\nls '" + running.string() + "' | wc -l >> '" +
                 counts.string() + "'\nsleep 0.3\nrm '" + running.string() +
                 "/'$$\nprintf 'List of devices attached\\nR58M\\tdevice\\n'\n");
  Agent agent(tools);
  const long idle_threads = threads_of(agent.pid());

  std::vector<std::future<HttpReply>> flood;
  for (std::size_t i = 0; i < 3 * POOL; ++i) {
    flood.push_back(std::async(std::launch::async, [] { return get("/ucheck/"); }));
  }
  long most_threads = 0;
  while (flood.back().wait_for(20ms) != std::future_status::ready) {
    most_threads = std::max(most_threads, threads_of(agent.pid()));
  }
  for (std::size_t i = 0; i < flood.size(); ++i) {
    const HttpReply reply = flood[i].get();
    EXPECT_EQ(reply.status, 200) << "request " << i;
    EXPECT_EQ(reply.body, DEVICE_BODY) << "request " << i;
  }
  const auto at_once = numbers(counts);
  ASSERT_EQ(at_once.size(), 3 * POOL) << "adb did not run once for each request";
  const long most = *std::max_element(at_once.begin(), at_once.end());
  EXPECT_LE(most, static_cast<long>(POOL)) << "more adb commands ran at once than the pool";
  EXPECT_GT(most, 1) << "the commands ran one at a time";
  // The pool's workers and a few of the agent's own; a thread for each request
  // would make three times the pool.
  EXPECT_LE(most_threads, idle_threads + static_cast<long>(POOL) + 4)
      << "idle: " << idle_threads << " threads";
  EXPECT_EQ(agent.err(), "");
}

// With every worker busy on a command that hangs and more requests waiting,
// /reset/ still runs at once; then Ctrl-C ends the running commands, closes
// the running and the waiting requests without a reply, and the waiting ones
// never run a command.
TEST_F(CommandPool, ResetRunsAheadAndAnInterruptClosesRunningAndWaiting) {
  const fs::path pids = tools.scratch() / "pids";
  tools.fake_adb("if [ \"$1\" = devices ]; then echo $$ >> '" + pids.string() +
                 "'; exec sleep 60; fi\nexit 0\n");
  tools.fake_script("kill-emulator", "exit 0\n");
  Agent agent(tools);

  std::vector<std::future<HttpReply>> checks;
  for (std::size_t i = 0; i < POOL + 4; ++i) {
    checks.push_back(std::async(std::launch::async, [] { return get("/ucheck/"); }));
  }
  ASSERT_TRUE(eventually([&] { return numbers(pids).size() == POOL; }))
      << numbers(pids).size() << " of " << POOL << " workers took a request";

  const HttpReply reset = http("GET", "/reset/", {}, {}, 10s);
  EXPECT_EQ(reset.status, 200) << "/reset/ waited behind the device checks";
  EXPECT_EQ(reset.body, ok_reply());

  EXPECT_EQ(agent.stop(SIGINT, 20s), 0) << agent.err();
  for (std::size_t i = 0; i < checks.size(); ++i) {
    EXPECT_EQ(checks[i].get().status, 0) << "request " << i << " got an answer";
  }
  const auto commands = numbers(pids);
  EXPECT_EQ(commands.size(), POOL) << "a waiting request ran its command";
  for (const long pid : commands) {
    EXPECT_EQ(kill(static_cast<pid_t>(pid), 0), -1) << "command " << pid << " runs on";
  }
  // The banner, /reset/'s two lines, the shutdown sequence's two.
  EXPECT_EQ(after_banner(agent.out_lines()),
            (Lines{"Killed emulator", "Killed adb", "Killed emulator", "Killed adb"}))
      << agent.out();
  EXPECT_EQ(agent.err(), "");
}

}  // namespace
}  // namespace quorbel::testing
