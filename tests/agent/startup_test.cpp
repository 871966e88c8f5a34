// Start-up, the banner, the port and the orderly end, against the built agent.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <optional>
#include <sstream>
#include <thread>
#include <vector>

#include "agent_fixture.hpp"
#include "banner.hpp"
#include "expected.hpp"
#include "files.hpp"
#include "tooling/commands/fd.hpp"

namespace quorbel::testing {
namespace {

class Startup : public ::testing::Test {
 protected:
  PortLock port;
};

// The banner of an agent started from the tools folder `platdir`.
Lines banner_from(const fs::path& platdir) {
  return expected_banner(AGENT_VERSION, this_machine(), platdir.string());
}

TEST_F(Startup, BannerNamesTheToolsFolderAlsoWithBlanksInItsPath) {
  for (const std::string name : {"tools", "my tools $HOME `x`"}) {
    ToolsFolder tools(name);
    Agent agent(tools);
    EXPECT_EQ(banner_of(agent.out_lines()), banner_from(tools.dir())) << "folder " << name;
  }
}

TEST_F(Startup, RelativeStartPathsUseTheWorkingDirectory) {
  ToolsFolder tools;
  {
    Agent agent(tools, {"./quorbel-agent", tools.dir(), {}, true});
    EXPECT_EQ(banner_of(agent.out_lines()), banner_from(tools.dir()));
  }
  {
    const fs::path parent = tools.dir().parent_path();
    Agent agent(
        tools,
        {"../" + tools.dir().filename().string() + "/./quorbel-agent", tools.scratch(), {}, true});
    EXPECT_EQ(banner_of(agent.out_lines()), banner_from(tools.dir()));
  }
  {
    // Through a symbolic link: the link's folder is the tools folder, nothing is resolved.
    const fs::path linked = tools.scratch() / "linked";
    fs::create_directory_symlink(tools.dir(), linked);
    Agent agent(tools, {linked / "quorbel-agent", {}, {}, true});
    EXPECT_EQ(banner_of(agent.out_lines()), banner_from(linked));
  }
}

TEST_F(Startup, ServesWithoutAnyToolPresent) {
  ToolsFolder tools;
  Agent agent(tools);
  EXPECT_EQ(get("/ping/").status, 200);
}

// Every end signal ends the agent in order: the server stops and the
// shutdown sequence runs once.
// From a console nothing is handed over: the agent serves without mapping
// libsystemd (and the libraries it brings), which only a service manager's
// hand-over needs.
TEST_F(Startup, FromAConsoleItDoesNotLoadLibsystemd) {
  ToolsFolder tools;
  Agent agent(tools);
  ASSERT_EQ(get("/ping/").status, 200);
  const std::string maps = read_file("/proc/" + std::to_string(agent.pid()) + "/maps");
  ASSERT_NE(maps.find("libpcre2-8"), std::string::npos) << "not the agent's map";
  EXPECT_EQ(maps.find("libsystemd"), std::string::npos);
}

TEST_F(Startup, EndSignalsEndTheAgentInOrder) {
  for (const int signal_number : {SIGINT, SIGTERM, SIGHUP}) {
    ToolsFolder tools;
    tools.fake_adb("exit 0\n");
    tools.fake_script("kill-emulator", "exit 0\n");
    Agent agent(tools);
    ASSERT_EQ(get("/ping/").status, 200);
    EXPECT_EQ(agent.stop(signal_number), 0) << "signal " << signal_number;
    expect_shutdown_ran_once(agent, tools);
    EXPECT_EQ(get("/ping/").status, 0) << "still serving after signal " << signal_number;
  }
}

// A thread of the process waits in write() on its standard output.
bool writing_to_standard_output(pid_t pid) {
  const fs::path tasks = "/proc/" + std::to_string(pid) + "/task";
  std::error_code gone;
  for (const auto& task : fs::directory_iterator(tasks, gone)) {
    std::istringstream call(read_file(task.path() / "syscall"));
    std::string number;
    std::string first_argument;
    call >> number >> first_argument;
    if (number == std::to_string(SYS_write) && first_argument == "0x1") return true;
  }
  return false;
}

// Whether `signal` waits to be taken by the process `pid` as a whole.
bool end_signal_pending(pid_t pid, int signal) {
  std::istringstream status(read_file("/proc/" + std::to_string(pid) + "/status"));
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("ShdPnd:", 0) == 0) {
      return (std::stoull(line.substr(7), nullptr, 16) >> (signal - 1) & 1) != 0;
    }
  }
  return false;
}

// Standard output a pipe that nobody reads (a paused terminal, a pager, a
// stalled journal): once it is full, each line waits, and the stop that the
// first interrupt starts waits behind them. A second end signal, whichever,
// ends the agent all the same.
TEST_F(Startup, SecondEndSignalEndsTheAgentWhileItsOutputIsHeld) {
  // Each request prints its device on standard output: eight of them say far
  // more than a pipe holds.
  const std::string serial(20 * 1024, 'S');
  const std::string request =
      "GET /replstart/" + serial + " HTTP/1.1\r\nHost: 127.0.0.1:8004\r\n\r\n";
  for (const int second : {SIGINT, SIGTERM, SIGHUP}) {
    SCOPED_TRACE("second signal " + std::to_string(second));
    ToolsFolder tools;
    tools.fake_adb("exit 1\n");
    tools.fake_script("kill-emulator", "exit 0\n");
    int ends[2];
    ASSERT_EQ(pipe2(ends, O_CLOEXEC), 0);
    const Fd unread(ends[0]);
    Fd output(ends[1]);
    Agent agent(tools, {tools.agent(), {}, {}, true, output.get()});
    output.close();

    std::vector<Fd> connections;
    for (int i = 0; i < 8; ++i) {
      connections.emplace_back(connect_to_agent());
      ASSERT_EQ(write(connections.back().get(), request.data(), request.size()),
                static_cast<ssize_t>(request.size()));
    }
    ASSERT_TRUE(eventually([&] { return writing_to_standard_output(agent.pid()); }))
        << "the agent's standard output never filled";

    kill(agent.pid(), SIGINT);
    // Taken, the first is no longer pending, so a second of the same kind
    // is not merged into it.
    ASSERT_TRUE(eventually([&] { return !end_signal_pending(agent.pid(), SIGINT); }))
        << "the agent never took the first interrupt";
    // Still running after this, the agent is ended by pid as the test ends.
    EXPECT_EQ(agent.stop(second, 10s), 0) << "the second signal did not end the agent";
  }
}

TEST_F(Startup, SecondAgentFailsClearlyAndStillRunsTheShutdownSequence) {
  ToolsFolder first_tools;
  Agent first(first_tools);
  ToolsFolder second_tools;
  second_tools.fake_adb("exit 0\n");
  second_tools.fake_script("kill-emulator", "exit 0\n");
  Agent second(second_tools, {second_tools.agent(), {}, {}, false});
  EXPECT_EQ(second.wait(), 1);
  EXPECT_NE(second.err().find("127.0.0.1:8004"), std::string::npos) << second.err();
  EXPECT_NE(second.err().find("another Quorbel agent may already be running"), std::string::npos)
      << second.err();
  expect_shutdown_ran_once(second, second_tools);
  // The first one serves on, alone.
  EXPECT_EQ(get("/ping/").status, 200);
  EXPECT_TRUE(first.running());
}

// A wrapper that starts the agent with an interrupt already pending, as if
// Ctrl-C came while the agent was starting: a blocked signal stays pending
// across exec.
fs::path interrupted_start(const ToolsFolder& tools) {
  tools.write_script(
      "start-interrupted",
      "#!/usr/bin/perl\n"
      "use POSIX qw(SIGINT SIG_BLOCK sigprocmask);\n"
      "sigprocmask(SIG_BLOCK, POSIX::SigSet->new(SIGINT)) or die \"sigprocmask: $!\";\n"
      "kill 'INT', $$;\n"
      "my $agent = '" +
          tools.agent().string() +
          "';\n"
          "exec { $agent } $agent or die \"exec: $!\";\n");
  return tools.dir() / "start-interrupted";
}

// An interrupt during start-up ends the agent in order, whether or not it
// could bind: the shutdown sequence runs once, whole.
TEST_F(Startup, InterruptWhileStartingStillRunsTheShutdownSequenceOnce) {
  for (const bool port_taken : {false, true}) {
    std::optional<Agent> holder;
    ToolsFolder holder_tools;
    if (port_taken) holder.emplace(holder_tools);
    ToolsFolder tools;
    tools.fake_adb("exit 0\n");
    tools.fake_script("kill-emulator", "exit 0\n");
    Agent agent(tools, {interrupted_start(tools), {}, {}, false});
    EXPECT_EQ(agent.wait(), port_taken ? 1 : 0) << "port taken: " << port_taken << agent.err();
    expect_shutdown_ran_once(agent, tools);
    if (port_taken) {
      EXPECT_NE(agent.err().find("Cannot listen on 127.0.0.1:8004: the address is in use"),
                std::string::npos)
          << agent.err();
    }
  }
}

TEST_F(Startup, StartsAgainAtOnceAfterAnAgentThatServed) {
  ToolsFolder tools;
  {
    Agent agent(tools);
    const int kept_open = connect_to_agent();
    const std::string request = "GET /ping/ HTTP/1.1\r\nHost: x\r\n\r\n";
    ASSERT_EQ(write(kept_open, request.data(), request.size()),
              static_cast<ssize_t>(request.size()));
    for (int i = 0; i < 20; ++i) ASSERT_EQ(get("/ping/").status, 200);
    EXPECT_EQ(agent.stop(SIGINT), 0);
    close(kept_open);
  }
  Agent again(tools);
  EXPECT_EQ(get("/ping/").status, 200);
}

}  // namespace
}  // namespace quorbel::testing
