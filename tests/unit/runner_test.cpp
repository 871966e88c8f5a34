#include "tooling/runner.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <new>
#include <sstream>
#include <thread>

#include "service/command_environment.hpp"
#include "service/resource_limits.hpp"

// Allocations can be made to fail: after this many more on the thread, the
// next one fails, and then all go through again. -1: none fails.
thread_local long allocations_before_failure = -1;

void* operator new(std::size_t size) {
  if (allocations_before_failure == 0) {
    allocations_before_failure = -1;
    throw std::bad_alloc();
  }
  if (allocations_before_failure > 0) --allocations_before_failure;
  if (void* block = std::malloc(size == 0 ? 1 : size)) return block;
  throw std::bad_alloc();
}
// operator new above takes its blocks from malloc.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void operator delete(void* block) noexcept {
  std::free(block);
}
void operator delete(void* block, std::size_t) noexcept {
  std::free(block);
}
#pragma GCC diagnostic pop

namespace quorbel {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

int status_of(const std::string& line) {
  try {
    runcheck(line);
    return 0;
  } catch (const CommandFailed& failure) {
    return failure.exitstatus;
  }
}

TEST(Runcheck, ExitStatusOfTheShell) {
  const std::pair<const char*, int> cases[] = {
      {"true", 0},
      {"exit 1", 1},
      {"exit 255", 255},
      {"/nonexistent/tool devices", 127},
      {"/dev/null", 126},
      {"kill -TERM $$", -SIGTERM},
      {"kill -KILL $$", -SIGKILL},
      {"kill -INT $$", -SIGINT},
  };
  for (const auto& [line, status] : cases) {
    EXPECT_EQ(status_of(line), status) << "command line: " << line;
  }
}

TEST(Runcheck, CollectsOutputWholeAndDropsItOnFailure) {
  EXPECT_EQ(runcheck("printf 'a\\nb'"), "a\nb");
  // Far more than a pipe holds.
  const std::string big = runcheck("head -c 3000000 /dev/zero | tr '\\0' x");
  EXPECT_EQ(big.size(), 3000000u);
  EXPECT_EQ(big.find_first_not_of('x'), std::string::npos);
  try {
    runcheck("echo partial; exit 3");
    FAIL() << "no CommandFailed";
  } catch (const CommandFailed& failure) {
    EXPECT_EQ(failure.exitstatus, 3);
  }
}

TEST(Runcheck, StandardErrorReachesTheConsole) {
  testing::internal::CaptureStderr();
  const std::string out = runcheck("echo to-out; echo to-err >&2");
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(out, "to-out\n");
  EXPECT_EQ(err, "to-err\n");
}

TEST(Runwait, OutputGoesToTheConsoleAndStatusIsIgnored) {
  testing::internal::CaptureStdout();
  EXPECT_NO_THROW(runwait("echo from-script; exit 7"));
  EXPECT_NO_THROW(runwait("/nonexistent/run-emulator 2>/dev/null"));
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "from-script\n");
}

// A process left in the background that keeps standard output open makes
// runcheck wait for it; runwait does not wait for what is left behind.
TEST(Runner, ProcessesLeftInTheBackground) {
  EXPECT_EQ(runcheck("(sleep 1; echo late) & echo early"), "early\nlate\n");

  const auto pid_file = fs::temp_directory_path() / ("runner-bg-" + std::to_string(getpid()));
  const auto began = std::chrono::steady_clock::now();
  runwait("sleep 30 & echo $! > '" + pid_file.string() + "'");
  EXPECT_LT(std::chrono::steady_clock::now() - began, 20s) << "runwait waited for the background";
  pid_t left = 0;
  std::ifstream(pid_file) >> left;
  ASSERT_GT(left, 0);
  kill(left, SIGKILL);
  fs::remove(pid_file);
}

TEST(Runner, CommandLineWithNulIsRefused) {
  using namespace std::string_literals;
  EXPECT_THROW(runcheck("echo a\0b"s), std::invalid_argument);
  EXPECT_THROW(runwait("echo a\0b"s), std::invalid_argument);
}

// The command gets descriptors 0 to 2 only, every signal at its default and
// none blocked, and stays in the agent's process group.
TEST(Runner, ChildGetsACleanProcessState) {
  const int leaky_file = open("/dev/null", O_RDONLY);  // without close-on-exec
  const int leaky_socket = socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(leaky_file, 3);
  ASSERT_GE(leaky_socket, 3);
  struct sigaction old_pipe {
  }, old_usr1{}, ignore{};
  ignore.sa_handler = SIG_IGN;
  sigaction(SIGPIPE, &ignore, &old_pipe);
  sigaction(SIGUSR1, &ignore, &old_usr1);
  sigset_t blocked, old_mask;
  sigemptyset(&blocked);
  sigaddset(&blocked, SIGINT);
  sigaddset(&blocked, SIGTERM);
  sigaddset(&blocked, SIGHUP);
  pthread_sigmask(SIG_BLOCK, &blocked, &old_mask);

  // "; true" keeps the shell from replacing itself, so ls lists the shell's descriptors.
  const std::string fds = runcheck("ls /proc/$$/fd; true");
  const std::string status = runcheck("exec cat /proc/self/status");
  const std::string stat = runcheck("exec cat /proc/self/stat");

  pthread_sigmask(SIG_SETMASK, &old_mask, nullptr);
  sigaction(SIGPIPE, &old_pipe, nullptr);
  sigaction(SIGUSR1, &old_usr1, nullptr);
  close(leaky_file);
  close(leaky_socket);

  EXPECT_EQ(fds, "0\n1\n2\n");
  EXPECT_NE(status.find("SigBlk:\t0000000000000000\n"), std::string::npos) << status;
  EXPECT_NE(status.find("SigIgn:\t0000000000000000\n"), std::string::npos) << status;
  // Field 5 of /proc/self/stat is the process group.
  const auto after_name = stat.rfind(')');
  std::istringstream fields(stat.substr(after_name + 2));
  std::string state;
  pid_t parent = 0, group = 0;
  fields >> state >> parent >> group;
  EXPECT_EQ(group, getpgrp());
}

// The command gets the open-file limit that the process had before it
// raised its own, soft and hard, whichever way it is run.
TEST(Runner, CommandGetsTheOpenFileLimitFromBeforeTheRaise) {
  rlimit original{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &original), 0);
  if (original.rlim_max != RLIM_INFINITY && original.rlim_max <= 1024) {
    GTEST_SKIP() << "the hard limit on open files leaves no room for a raise";
  }
  rlimit low = original;
  low.rlim_cur = 1024;
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &low), 0);
  raise_open_file_limit();
  EXPECT_EQ(open_file_limit(), original.rlim_max) << "the process's own limit was not raised";

  const std::string line = "ulimit -Sn; ulimit -Hn";
  const std::string expected =
      "1024\n" +
      (original.rlim_max == RLIM_INFINITY ? "unlimited" : std::to_string(original.rlim_max)) + "\n";
  EXPECT_EQ(runcheck(line), expected) << "runcheck";
  EXPECT_EQ(run_bounded(line, 10s).output, expected) << "run_bounded";
  testing::internal::CaptureStdout();
  runwait(line);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), expected) << "runwait";
  setrlimit(RLIMIT_NOFILE, &original);
}

// Interrupts: every running shell ends at once and no new one starts until
// commands are let through again. Interrupts are counted for the whole process.
int interrupts_so_far = 0;

void interrupt_and_readmit(const std::function<void()>& check_refused) {
  interrupt_commands();
  ++interrupts_so_far;
  check_refused();
  allow_commands_through(interrupts_so_far);
}

bool wait_for_file(const fs::path& path) {
  for (int i = 0; i < 500 && !fs::exists(path); ++i) std::this_thread::sleep_for(10ms);
  return fs::exists(path);
}

TEST(Runner, InterruptEndsEveryRunningShell) {
  const auto dir = fs::temp_directory_path() / ("runner-int-" + std::to_string(getpid()));
  fs::create_directories(dir);
  const std::string d = dir.string();
  // One that reads output held open by a background child, one that reads
  // output of a long sleep, and a runwait.
  auto held = std::async(std::launch::async, [&] {
    return runcheck("sleep 30 & echo $! > '" + d + "/bg'; touch '" + d + "/a'; wait");
  });
  auto plain = std::async(std::launch::async,
                          [&] { return runcheck("touch '" + d + "/b'; exec sleep 30"); });
  auto waited =
      std::async(std::launch::async, [&] { runwait("touch '" + d + "/c'; exec sleep 30"); });
  ASSERT_TRUE(wait_for_file(dir / "a"));
  ASSERT_TRUE(wait_for_file(dir / "b"));
  ASSERT_TRUE(wait_for_file(dir / "c"));

  const auto began = std::chrono::steady_clock::now();
  interrupt_and_readmit([&] {
    EXPECT_THROW(held.get(), CommandInterrupted);
    EXPECT_THROW(plain.get(), CommandInterrupted);
    EXPECT_THROW(waited.get(), CommandInterrupted);
    EXPECT_THROW(runcheck("true"), CommandInterrupted) << "a new command started";
    EXPECT_THROW(runwait("true"), CommandInterrupted) << "a new command started";
  });
  EXPECT_LT(std::chrono::steady_clock::now() - began, 20s);
  EXPECT_EQ(runcheck("echo again"), "again\n");

  pid_t background = 0;
  std::ifstream(dir / "bg") >> background;
  if (background > 0) kill(background, SIGKILL);
  fs::remove_all(dir);
}

// Commands with a time limit: what they gave, a failure returned rather than
// thrown, and a command that outlives its limit ended whole.
TEST(RunBounded, ReturnsOutputAndStatus) {
  struct Case {
    const char* line;
    std::string output;
    int status;
  };
  const Case cases[] = {
      {"printf 'a\\nb'", "a\nb", 0},
      {"echo half; exit 3", "half\n", 3},
      {"/nonexistent/tool version", "", 127},
      {"echo before; kill -TERM $$", "before\n", -SIGTERM},
  };
  for (const auto& c : cases) {
    const BoundedRun run = run_bounded(c.line, 10s);
    EXPECT_EQ(run.output, c.output) << c.line;
    EXPECT_EQ(run.status, c.status) << c.line;
    EXPECT_FALSE(run.timed_out) << c.line;
  }
}

// Gone, or only a zombie left for its new parent to reap.
bool ended(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  const auto paren = text.rfind(')');
  return text.empty() || (paren != std::string::npos && text.substr(paren + 2, 1) == "Z");
}

// The limit ends the whole command: the tool that the shell became, and
// what a script started of its own.
TEST(RunBounded, TimeLimitEndsTheWholeCommand) {
  const auto pid_file = fs::temp_directory_path() / ("runner-limit-" + std::to_string(getpid()));
  const std::string record = "> '" + pid_file.string() + "'";
  const struct {
    const char* what;
    std::string line;
  } cases[] = {
      {"the tool the shell became", "echo $$ " + record + "; echo partial; exec sleep 30"},
      {"a script's own command", "sleep 30 & echo $! " + record + "; echo partial; wait"},
      {"what a shell that has ended left holding its output",
       "sleep 30 & echo $! " + record + "; echo partial; exit 0"},
  };
  for (const auto& c : cases) {
    const auto began = std::chrono::steady_clock::now();
    const BoundedRun run = run_bounded(c.line, 300ms);
    const auto took = std::chrono::steady_clock::now() - began;
    EXPECT_TRUE(run.timed_out) << c.what;
    EXPECT_EQ(run.output, "partial\n") << c.what << ": what came before the limit is kept";
    EXPECT_EQ(run.status, -SIGKILL) << c.what;
    EXPECT_GE(took, 300ms) << c.what;
    pid_t sleeper = 0;
    std::ifstream(pid_file) >> sleeper;
    ASSERT_GT(sleeper, 0) << c.what;
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (!ended(sleeper) && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(10ms);
    }
    EXPECT_TRUE(ended(sleeper)) << c.what << ": the sleep still runs";
    fs::remove(pid_file);
  }
  // The runner takes commands as before.
  EXPECT_EQ(runcheck("echo again"), "again\n");
}

TEST(RunBounded, InterruptIsNotATimeLimit) {
  const auto dir = fs::temp_directory_path() / ("runner-bint-" + std::to_string(getpid()));
  fs::create_directories(dir);
  auto bounded = std::async(std::launch::async, [&] {
    return run_bounded("touch '" + dir.string() + "/started'; exec sleep 30", 20s);
  });
  ASSERT_TRUE(wait_for_file(dir / "started"));
  const auto began = std::chrono::steady_clock::now();
  interrupt_and_readmit([&] {
    EXPECT_THROW(bounded.get(), CommandInterrupted);
    EXPECT_THROW(run_bounded("true", 10s), CommandInterrupted) << "a new command started";
  });
  EXPECT_LT(std::chrono::steady_clock::now() - began, 10s);
  EXPECT_EQ(run_bounded("echo again", 10s).output, "again\n");
  fs::remove_all(dir);
}

// The command reads /dev/null, never what the agent was given as its own
// standard input (here a pipe that nothing writes to or closes).
TEST(RunBounded, StandardInputIsEmpty) {
  int ends[2];
  ASSERT_EQ(pipe(ends), 0);
  const int saved = dup(STDIN_FILENO);
  ASSERT_EQ(dup2(ends[0], STDIN_FILENO), STDIN_FILENO);
  const BoundedRun cat = run_bounded("cat", 10s);
  const BoundedRun named = run_bounded("readlink /proc/self/fd/0", 10s);
  dup2(saved, STDIN_FILENO);
  close(saved);
  close(ends[0]);
  close(ends[1]);
  EXPECT_FALSE(cat.timed_out) << "cat waited for the agent's standard input";
  EXPECT_EQ(cat.output, "");
  EXPECT_EQ(cat.status, 0);
  EXPECT_EQ(named.output, "/dev/null\n");
}

// Output past the bound ends the command, whatever it would still do, and
// keeps what came up to the bound.
TEST(RunBounded, OutputPastTheBoundEndsTheCommand) {
  constexpr std::size_t BOUND = 100000;
  const struct {
    const char* what;
    std::string line;
    bool too_long;
  } cases[] = {
      {"exactly the bound", "head -c 100000 /dev/zero | tr '\\0' x", false},
      {"one byte more", "head -c 100001 /dev/zero | tr '\\0' x", true},
      {"without end", "yes x | tr -d '\\n'", true},
      {"more, then a long wait", "head -c 300000 /dev/zero | tr '\\0' x; exec sleep 120", true},
  };
  for (const auto& c : cases) {
    const auto began = std::chrono::steady_clock::now();
    const BoundedRun run = run_bounded(c.line, 60s, BOUND);
    EXPECT_LT(std::chrono::steady_clock::now() - began, 30s) << c.what;
    EXPECT_EQ(run.too_long, c.too_long) << c.what;
    EXPECT_FALSE(run.timed_out) << c.what;
    EXPECT_EQ(run.output, std::string(BOUND, 'x')) << c.what;
    EXPECT_EQ(run.status, c.too_long ? -SIGKILL : 0) << c.what;
  }
}

// No child of this process is left, ended or running.
bool no_children() {
  siginfo_t info{};
  return waitid(P_ALL, 0, &info, WEXITED | WNOHANG | WNOWAIT) == -1 && errno == ECHILD;
}

// Whichever allocation of the runner's fails, the failure is thrown and the
// command, if it started, is ended and reaped: neither a failure while the
// output is read nor one while the shell is listed leaves it behind.
TEST(RunBounded, FailedAllocationLeavesNoCommandBehind) {
  command_environment();  // made once for the process, not the runner's to fail
  // Output that takes several reads, then a wait far longer than the test.
  const std::string line = "head -c 300000 /dev/zero | tr '\\0' x; exec sleep 120";
  for (long allocation = 0;; ++allocation) {
    const auto began = std::chrono::steady_clock::now();
    bool failed = false;
    allocations_before_failure = allocation;
    try {
      run_bounded(line, 60s, 200000);
    } catch (const std::bad_alloc&) {
      failed = true;
    }
    allocations_before_failure = -1;
    EXPECT_LT(std::chrono::steady_clock::now() - began, 30s)
        << "allocation " << allocation << " failed: the command was waited for";
    EXPECT_TRUE(no_children()) << "allocation " << allocation << " failed: a shell is left";
    if (!failed) {
      EXPECT_GT(allocation, 2) << "the run made hardly any allocation";
      break;
    }
  }
}

}  // namespace
}  // namespace quorbel
