#include "tooling/commands/runner.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <new>
#include <sstream>
#include <thread>
#include <vector>

#include "service/base/command_environment.hpp"
#include "service/base/resource_limits.hpp"
#include "tooling/commands/running_shell.hpp"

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

int status_of_escaping(const std::string& line) {
  try {
    runcheck_escaping_errors(line);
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
  // With standard error read by the runner: still only 0 to 2, the agent's
  // standard input, and the same process group.
  const std::string escaping_fds = runcheck_escaping_errors("ls /proc/$$/fd; true");
  const std::string escaping_stdin = runcheck_escaping_errors("exec readlink /proc/self/fd/0");
  const std::string escaping_stderr = runcheck_escaping_errors("exec readlink /proc/self/fd/2");
  const std::string escaping_stat = runcheck_escaping_errors("exec cat /proc/self/stat");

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

  EXPECT_EQ(escaping_fds, "0\n1\n2\n");
  EXPECT_EQ(escaping_stdin, fs::read_symlink("/proc/self/fd/0").string() + "\n");
  EXPECT_TRUE(escaping_stderr.starts_with("pipe:")) << escaping_stderr;
  std::istringstream escaping_fields(escaping_stat.substr(escaping_stat.rfind(')') + 2));
  escaping_fields >> state >> parent >> group;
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

bool wait_for_file(const fs::path& path, std::chrono::milliseconds limit = 5s) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!fs::exists(path) && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(10ms);
  }
  return fs::exists(path);
}

TEST(Runner, InterruptEndsEveryRunningShell) {
  const auto dir = fs::temp_directory_path() / ("runner-int-" + std::to_string(getpid()));
  fs::create_directories(dir);
  const std::string d = dir.string();
  // One that reads output held open by a background child, one that reads
  // output of a long sleep, a runwait, and one whose standard error is read too.
  auto held = std::async(std::launch::async, [&] {
    return runcheck("sleep 30 & echo $! > '" + d + "/bg'; touch '" + d + "/a'; wait");
  });
  auto plain = std::async(std::launch::async,
                          [&] { return runcheck("touch '" + d + "/b'; exec sleep 30"); });
  auto waited =
      std::async(std::launch::async, [&] { runwait("touch '" + d + "/c'; exec sleep 30"); });
  auto escaping = std::async(std::launch::async, [&] {
    return runcheck_escaping_errors("touch '" + d + "/e'; exec sleep 30");
  });
  ASSERT_TRUE(wait_for_file(dir / "a"));
  ASSERT_TRUE(wait_for_file(dir / "b"));
  ASSERT_TRUE(wait_for_file(dir / "c"));
  ASSERT_TRUE(wait_for_file(dir / "e"));

  const auto began = std::chrono::steady_clock::now();
  interrupt_and_readmit([&] {
    EXPECT_THROW(held.get(), CommandInterrupted);
    EXPECT_THROW(plain.get(), CommandInterrupted);
    EXPECT_THROW(waited.get(), CommandInterrupted);
    EXPECT_THROW(escaping.get(), CommandInterrupted);
    EXPECT_THROW(runcheck("true"), CommandInterrupted) << "a new command started";
    EXPECT_THROW(runwait("true"), CommandInterrupted) << "a new command started";
    EXPECT_THROW(runcheck_escaping_errors("true"), CommandInterrupted) << "a new command started";
  });
  EXPECT_LT(std::chrono::steady_clock::now() - began, 20s);
  EXPECT_EQ(runcheck("echo again"), "again\n");

  pid_t background = 0;
  std::ifstream(dir / "bg") >> background;
  if (background > 0) kill(background, SIGKILL);
  fs::remove_all(dir);
}

// runcheck_escaping_errors, but a command and a runner that wait for each
// other are a failure, ended by an interrupt after a minute.
std::string run_escaping(const std::string& line) {
  auto run = std::async(std::launch::async, [&] { return runcheck_escaping_errors(line); });
  if (run.wait_for(60s) == std::future_status::ready) return run.get();
  interrupt_and_readmit([&] { EXPECT_THROW(run.get(), CommandInterrupted); });
  ADD_FAILURE() << "the command and the runner wait for each other: " << line;
  return {};
}

// What a command run by runcheck_escaping_errors writes on standard error,
// as the console shows it once the call has returned or thrown.
std::string console_errors_of(const std::string& line) {
  ::testing::internal::CaptureStderr();
  try {
    run_escaping(line);
  } catch (const CommandFailed&) {
  }
  return ::testing::internal::GetCapturedStderr();
}

// Where two long texts part, or nothing when they are the same.
std::string difference(const std::string& got, const std::string& expected) {
  if (got == expected) return "";
  const auto parted = std::mismatch(got.begin(), got.end(), expected.begin(), expected.end());
  const auto at = static_cast<std::size_t>(parted.first - got.begin());
  return "at byte " + std::to_string(at) + " of " + std::to_string(got.size()) + " (expected " +
         std::to_string(expected.size()) + "): " + got.substr(at, 20) + " instead of " +
         expected.substr(at, 20);
}

// Each line of standard error is written as console_safe makes it: control
// characters but the tab, and bytes that are not UTF-8, as \xHH; the rest,
// and so adb's ordinary lines, as it came.
TEST(Runcheck, EscapedErrorsLineByLine) {
  const struct {
    const char* what;
    const char* line;
    std::string console;
  } cases[] = {
      {"a plain line", R"(printf "adb: error: device 'R58M' not found\n" >&2)",
       "adb: error: device 'R58M' not found\n"},
      {"ESC CSI", R"(printf 'a\033[2Jb\n' >&2)",
       R"(a\x1B[2Jb)"
       "\n"},
      {"OSC ended by BEL", R"(printf '\033]0;x\007X\n' >&2)",
       R"(\x1B]0;x\x07X)"
       "\n"},
      {"CR LF ends a line", R"(printf 'a\r\nb\r\n' >&2)", "a\nb\n"},
      {"a lone CR stays in its line", R"(printf 'a\rb\n' >&2)",
       R"(a\x0Db)"
       "\n"},
      {"a CR at the very end", R"(printf 'a\r' >&2)",
       R"(a\x0D)"
       "\n"},
      {"a last line without ending", R"(printf 'one\nlast' >&2)", "one\nlast\n"},
      {"empty lines", R"(printf '\n\nx\n' >&2)", "\n\nx\n"},
      {"C1 CSI", R"(printf '\302\23331m\n' >&2)",
       R"(\xC2\x9B31m)"
       "\n"},
      {"not UTF-8", R"(printf '\377\300\257\n' >&2)",
       R"(\xFF\xC0\xAF)"
       "\n"},
      {"NUL and DEL", R"(printf 'a\000b\177c\n' >&2)",
       R"(a\x00b\x7Fc)"
       "\n"},
      {"tab, backslash and UTF-8 as they are", R"(printf 'a\tb\\c \305\273\n' >&2)",
       "a\tb\\c \xC5\xBB\n"},
      {"a line in two writes", R"(printf 'par' >&2; sleep 0.1; printf 'tial\n' >&2)", "partial\n"},
      {"nothing", "true", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(console_errors_of(c.line), c.console) << c.what << ": " << c.line;
  }
}

// Output and status are runcheck's; what came on standard error is on the
// console before the call returns or throws.
TEST(Runcheck, EscapedErrorsKeepOutputAndStatus) {
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(runcheck_escaping_errors("echo out; printf 'e\\033\\n' >&2"), "out\n");
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), R"(e\x1B)"
                                                      "\n");
  ::testing::internal::CaptureStderr();
  try {
    runcheck_escaping_errors("echo out; printf 'failed\\033\\n' >&2; exit 3");
    ADD_FAILURE() << "no CommandFailed";
  } catch (const CommandFailed& failure) {
    EXPECT_EQ(failure.exitstatus, 3);
  }
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), R"(failed\x1B)"
                                                      "\n");
  EXPECT_EQ(status_of_escaping("exec /nonexistent/adb devices 2>/dev/null"), 127);
}

// A line longer than 64 KiB is written in pieces of 64 KiB.
TEST(Runcheck, EscapedErrorsCutLongLines) {
  const std::string x64k(65536, 'x');
  const struct {
    const char* what;
    std::string line;
    std::string console;
  } cases[] = {
      {"exactly 64 KiB", "head -c 65536 /dev/zero | tr '\\0' x; printf '\\n'", x64k + "\n"},
      {"exactly 64 KiB, then CR LF", "head -c 65536 /dev/zero | tr '\\0' x; printf '\\r\\n'",
       x64k + "\n"},
      {"one byte more", "head -c 65537 /dev/zero | tr '\\0' x; printf '\\n'", x64k + "\nx\n"},
      {"a CR past the cut that no LF follows",
       "head -c 65536 /dev/zero | tr '\\0' x; printf '\\ry\\n'",
       x64k + "\n"
              R"(\x0Dy)"
              "\n"},
      {"long and without ending", "head -c 200000 /dev/zero | tr '\\0' x",
       x64k + "\n" + x64k + "\n" + x64k + "\n" + std::string(200000 - 3 * 65536, 'x') + "\n"},
      {"short lines after a long one", "head -c 70000 /dev/zero | tr '\\0' x; printf '\\na\\nb\\n'",
       x64k + "\n" + std::string(70000 - 65536, 'x') + "\na\nb\n"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(difference(console_errors_of("{ " + c.line + "; } >&2"), c.console), "") << c.what;
  }
}

// Standard error is read in the same wait as standard output: a command that
// fills the error pipe before it writes its output, or that closes its
// output and then says a lot on standard error, is never stuck.
TEST(Runcheck, EscapedErrorsAreReadBesideTheOutput) {
  // 1000000 bytes folded at 99: 10101 full lines, then one "e" without ending.
  std::string said;
  for (int i = 0; i < 10101; ++i) said += std::string(99, 'e') + "\n";
  said += "e\n";
  const std::string lots = "{ head -c 1000000 /dev/zero | tr '\\0' e | fold -w 99; } >&2";
  const struct {
    const char* what;
    std::string line;
    std::string output;
  } cases[] = {
      {"errors before the output", lots + "; echo out", "out\n"},
      {"output closed first", "exec >&-; " + lots, ""},
  };
  for (const auto& c : cases) {
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(run_escaping(c.line), c.output) << c.what;
    EXPECT_EQ(difference(::testing::internal::GetCapturedStderr(), said), "") << c.what;
  }
}

// The agent's standard error into a file while this lives, read as it grows.
class ErrorsToFile {
 public:
  explicit ErrorsToFile(fs::path path) : path_(std::move(path)), saved_(dup(STDERR_FILENO)) {
    const int fd = open(path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_APPEND | O_CLOEXEC, 0644);
    dup2(fd, STDERR_FILENO);
    close(fd);
  }
  ~ErrorsToFile() {
    dup2(saved_, STDERR_FILENO);
    close(saved_);
  }
  std::string text() const {
    std::ifstream file(path_, std::ios::binary);
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
  }

 private:
  fs::path path_;
  int saved_;
};

long threads_now() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("Threads:", 0) == 0) return std::stol(line.substr(8));
  }
  return -1;
}

// Processes that a command left running and that hold its standard error:
// the call does not wait for them, what they write later is read on until
// they close the pipe (they are neither blocked nor ended by SIGPIPE, so
// each gets to the end of 1 MiB and leaves a mark), every line is escaped,
// and however many there are, one thread reads them all.
TEST(Runcheck, EscapedErrorsOfWhatTheCommandLeftRunning) {
  const auto dir = fs::temp_directory_path() / ("runner-left-" + std::to_string(getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir);
  const std::string d = dir.string();
  constexpr int HOLDERS = 4;
  std::vector<pid_t> holders;
  std::string console;
  {
    ErrorsToFile errors(dir / "console");
    long threads_after_first = 0;
    for (int k = 0; k < HOLDERS; ++k) {
      const std::string n = std::to_string(k);
      // Waits for the gate (at most 30 s), then writes 1 MiB in lines of 101
      // bytes, "left K", ESC "[1m", 90 zeros and LF, and leaves its mark only
      // when all went out.
      const std::string line =
          "( i=0; while [ ! -e '" + d + "/gate' ] && [ $i -lt 3000 ]; do sleep 0.01; " +
          "i=$((i+1)); done; yes \"$(printf 'left " + n + "\\033[1m%090d' 0)\" | " +
          "head -c 1048576 >&2 && touch '" + d + "/done" + n + "' ) >/dev/null & echo $! > '" + d +
          "/pid" + n + "'; printf 'said " + n + "\\n' >&2";
      const auto began = std::chrono::steady_clock::now();
      EXPECT_EQ(runcheck_escaping_errors(line), "");
      EXPECT_LT(std::chrono::steady_clock::now() - began, 20s)
          << "waited for what the command left running";
      EXPECT_NE(errors.text().find("said " + n + "\n"), std::string::npos)
          << "the command's own line came after the call";
      pid_t holder = 0;
      std::ifstream(dir / ("pid" + n)) >> holder;
      if (holder > 0) holders.push_back(holder);
      if (k == 0) threads_after_first = threads_now();
    }
    // The first pipe handed on may have started the thread that reads them all.
    EXPECT_EQ(threads_now(), threads_after_first) << HOLDERS << " pipes held";
    std::ofstream(dir / "gate").close();
    for (int k = 0; k < HOLDERS; ++k) {
      EXPECT_TRUE(wait_for_file(dir / ("done" + std::to_string(k)), 30s))
          << "holder " << k << " did not get through its writes";
    }
    // 1048576 bytes are 10381 lines of 101 bytes and the first 95 bytes of one more.
    const std::size_t lines = HOLDERS * (1 + 10381 + 1);
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    for (;;) {
      console = errors.text();
      const auto ended = static_cast<std::size_t>(std::count(console.begin(), console.end(), '\n'));
      if (ended >= lines || std::chrono::steady_clock::now() > deadline) break;
      std::this_thread::sleep_for(10ms);
    }
  }
  for (const pid_t holder : holders) kill(holder, SIGKILL);
  fs::remove_all(dir);

  EXPECT_EQ(console.find('\x1B'), std::string::npos) << "a raw ESC reached the console";
  std::map<std::string, int> seen;
  std::istringstream text(console);
  for (std::string line; std::getline(text, line);) ++seen[line];
  std::map<std::string, int> expected;
  for (int k = 0; k < HOLDERS; ++k) {
    const std::string left = R"(left )" + std::to_string(k) + R"(\x1B[1m)";
    expected["said " + std::to_string(k)] = 1;
    expected[left + std::string(90, '0')] = 10381;
    expected[left + std::string(85, '0')] = 1;
  }
  EXPECT_EQ(seen, expected);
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

// Makes each allocation of `run` fail in turn, one per run, until a run goes
// through: whichever fails, the failure is thrown and the command, if it
// started, is ended and reaped.
void fail_each_allocation(const std::function<void()>& run) {
  command_environment();  // made once for the process, not the runner's to fail
  for (long allocation = 0;; ++allocation) {
    const auto began = std::chrono::steady_clock::now();
    bool failed = false;
    allocations_before_failure = allocation;
    try {
      run();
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

// Neither a failure while the output is read nor one while the shell is
// listed leaves the command behind.
TEST(RunBounded, FailedAllocationLeavesNoCommandBehind) {
  // Output that takes several reads, then a wait far longer than the test.
  fail_each_allocation(
      [] { run_bounded("head -c 300000 /dev/zero | tr '\\0' x; exec sleep 120", 60s, 200000); });
}

// The same while standard error is read and written line by line.
TEST(Runcheck, FailedAllocationWhileEscapingErrorsLeavesNoCommandBehind) {
  ::testing::internal::CaptureStderr();
  fail_each_allocation([] {
    runcheck_escaping_errors(
        "printf 'one\\033\\n' >&2; head -c 300000 /dev/zero | tr '\\0' x; printf 'two' >&2");
  });
  // The run that went through wrote both lines, the last without ending at its end.
  const std::string console = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(console.find("one\\x1B\n"), std::string::npos) << console;
  EXPECT_TRUE(console.ends_with("two\n")) << console;
}

// The pid that a command writes to `path` as a line, once the line is whole;
// 0 when none comes within five seconds.
pid_t recorded_pid(const fs::path& path) {
  const auto deadline = std::chrono::steady_clock::now() + 5s;
  for (;;) {
    std::ifstream file(path);
    const std::string text((std::istreambuf_iterator<char>(file)),
                           std::istreambuf_iterator<char>());
    if (text.ends_with('\n')) return static_cast<pid_t>(std::stol(text));
    if (std::chrono::steady_clock::now() >= deadline) return 0;
    std::this_thread::sleep_for(10ms);
  }
}

// A shell that its owner lets go of without waiting for it, whatever it is
// doing then, is ended (with everything in its group when it has one), taken
// off the list and reaped.
TEST(RunningShell, LetGoWithoutAWaitLeavesNothingBehind) {
  const auto dir = fs::temp_directory_path() / ("runner-letgo-" + std::to_string(getpid()));
  fs::create_directories(dir);
  const fs::path pid_file = dir / "pid";
  const std::string record = " > '" + pid_file.string() + "'";
  const struct {
    const char* what;
    std::string line;  // records the pid of the process that must end
    bool own_group;
    bool ends_by_itself;  // let go of once it has ended, not yet reaped
    bool ended_first;     // end() before it is let go of
  } cases[] = {
      {"running", "echo $$" + record + "; exec sleep 30", false, false, false},
      {"a script's command running in its group", "sleep 30 & echo $!" + record + "; wait", true,
       false, false},
      {"ended by itself", "echo $$" + record, false, true, false},
      {"ended by end()", "echo $$" + record + "; exec sleep 30", false, false, true},
      {"its group ended by end()", "sleep 30 & echo $!" + record + "; wait", true, false, true},
  };
  for (const auto& c : cases) {
    fs::remove(pid_file);
    const int wake = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    ASSERT_GE(wake, 0);
    const auto began = std::chrono::steady_clock::now();
    pid_t recorded = 0;
    {
      RunningShell shell(c.line, {.wake_fd = wake, .own_group = c.own_group});
      recorded = recorded_pid(pid_file);
      if (c.ends_by_itself) {
        const auto deadline = std::chrono::steady_clock::now() + 10s;
        while (!shell.has_ended() && std::chrono::steady_clock::now() < deadline) {
          std::this_thread::sleep_for(10ms);
        }
        EXPECT_TRUE(shell.has_ended()) << c.what;
      }
      if (c.ended_first) shell.end();
    }
    EXPECT_LT(std::chrono::steady_clock::now() - began, 10s) << c.what << ": waited to end";
    EXPECT_TRUE(no_children()) << c.what << ": the shell is not reaped";
    EXPECT_GT(recorded, 0) << c.what;
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (recorded > 0 && !ended(recorded) && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(10ms);
    }
    EXPECT_TRUE(recorded > 0 && ended(recorded)) << c.what << ": still runs";
    // Off the list: an interrupt wakes nothing of it.
    interrupt_and_readmit([&] {
      std::uint64_t count = 0;
      EXPECT_EQ(read(wake, &count, sizeof count), -1) << c.what << ": still listed";
    });
    close(wake);
  }
  EXPECT_EQ(runcheck("echo again"), "again\n");
  fs::remove_all(dir);
}

// Shells started on several threads while an interrupt comes: each starts
// before the interrupt and is ended by it, or is refused; none runs on. The
// interrupt comes at once, or up to a few milliseconds later, while shells
// start.
TEST(RunningShell, AnInterruptFindsEveryShellOrRefusesIt) {
  constexpr int ROUNDS = 20;
  constexpr int THREADS = 4;
  int started = 0;
  for (int round = 0; round < ROUNDS; ++round) {
    std::atomic<int> ready{0};
    std::vector<std::future<int>> starters;
    for (int t = 0; t < THREADS; ++t) {
      starters.push_back(std::async(std::launch::async, [&ready] {
        ++ready;
        int shells = 0;
        for (;;) {
          try {
            RunningShell shell("exec sleep 60", {});
            ++shells;
            const RunningShell::Ended ended = shell.wait();
            EXPECT_TRUE(ended.interrupted);
            EXPECT_EQ(ended.status, -SIGKILL);
          } catch (const CommandInterrupted&) {
            return shells;
          }
        }
      }));
    }
    while (ready < THREADS) std::this_thread::yield();
    std::this_thread::sleep_for(std::chrono::microseconds(250 * round));
    interrupt_and_readmit([&] {
      for (auto& starter : starters) {
        if (starter.wait_for(20s) != std::future_status::ready) {
          ADD_FAILURE() << "round " << round << ": a shell ran on past the interrupt";
          interrupt_commands();  // ends it, to end the test
          ++interrupts_so_far;
        }
        started += starter.get();
      }
    });
  }
  EXPECT_GT(started, 0) << "every shell was refused: no interrupt came while shells ran";
  EXPECT_EQ(runcheck("echo again"), "again\n");
}

}  // namespace
}  // namespace quorbel
