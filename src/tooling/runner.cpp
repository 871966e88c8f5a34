#include "tooling/runner.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/eventfd.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <system_error>
#include <type_traits>
#include <unordered_map>

#include "tooling/fd.hpp"

extern char** environ;

namespace quorbel {

CommandFailed::CommandFailed(int status)
    : std::runtime_error("command ended with status " + std::to_string(status)),
      exitstatus(status) {}

namespace {

// The shells that run now, so that an interrupt can end them. A shell is
// taken out before it is reaped, so its pid can never name another process
// while it is listed.
struct Running {
  int wake_fd;       // written to when the shell is ended by an interrupt; -1: none
  bool interrupted;  // ended by interrupt_commands()
  bool own_group;    // leads a process group of its own, ended as a whole
};

// Ends the shell, and with a group of its own everything the command started.
void end_shell(pid_t pid, const Running& shell) {
  kill(shell.own_group ? -pid : pid, SIGKILL);
}

struct Registry {
  std::mutex mutex;
  std::unordered_map<pid_t, Running> shells;
  int interrupts = 0;
  int allowed = 0;
};

Registry& registry() {
  static auto* instance = new Registry;  // the signal thread may use it while the process ends
  return *instance;
}

[[noreturn]] void fail(int error, const char* what) {
  throw std::system_error(error, std::generic_category(), what);
}

void check(int error, const char* what) {
  if (error != 0) fail(error, what);
}

// sigfillset and sigaddset leave out glibc's two internal signals (32 and
// 33), which posix_spawn would then hand to the command as they are in the
// agent. Sets their bits by hand, in whichever word of the set holds them.
void add_internal_signals(sigset_t& set) {
  using Word = std::remove_cvref_t<decltype(set.__val[0])>;
  constexpr int WORD_BITS = 8 * sizeof(Word);
  for (const int number : {32, 33}) {
    const int index = number - 1;
    set.__val[index / WORD_BITS] |= Word{1} << (index % WORD_BITS);
  }
}

struct SpawnSetup {
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attributes;

  SpawnSetup(int stdout_fd, bool own_group) {
    check(posix_spawn_file_actions_init(&actions), "posix_spawn_file_actions_init");
    if (const int error = posix_spawnattr_init(&attributes); error != 0) {
      posix_spawn_file_actions_destroy(&actions);
      fail(error, "posix_spawnattr_init");
    }
    try {
      if (stdout_fd >= 0) {
        check(posix_spawn_file_actions_adddup2(&actions, stdout_fd, STDOUT_FILENO),
              "posix_spawn_file_actions_adddup2");
      }
      check(posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1),
            "posix_spawn_file_actions_addclosefrom_np");
      sigset_t none;
      sigemptyset(&none);
      check(posix_spawnattr_setsigmask(&attributes, &none), "posix_spawnattr_setsigmask");
      sigset_t every;
      sigfillset(&every);
      add_internal_signals(every);
      check(posix_spawnattr_setsigdefault(&attributes, &every), "posix_spawnattr_setsigdefault");
      short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
      if (own_group) {
        check(posix_spawnattr_setpgroup(&attributes, 0), "posix_spawnattr_setpgroup");
        flags |= POSIX_SPAWN_SETPGROUP;
      }
      check(posix_spawnattr_setflags(&attributes, flags), "posix_spawnattr_setflags");
    } catch (...) {
      destroy();
      throw;
    }
  }
  ~SpawnSetup() { destroy(); }
  void destroy() {
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
  }
};

pid_t spawn_shell(const std::string& command_line, int stdout_fd, int wake_fd,
                  bool own_group = false) {
  if (command_line.find('\0') != std::string::npos) {
    throw std::invalid_argument("a command line cannot hold a NUL character");
  }
  SpawnSetup setup(stdout_fd, own_group);
  std::string line = command_line;
  char shell_name[] = "sh";
  char option[] = "-c";
  char* argv[] = {shell_name, option, line.data(), nullptr};

  auto& reg = registry();
  std::lock_guard lock(reg.mutex);
  if (reg.interrupts > reg.allowed) throw CommandInterrupted();
  pid_t pid = 0;
  check(posix_spawn(&pid, "/bin/sh", &setup.actions, &setup.attributes, argv, environ),
        "posix_spawn /bin/sh");
  reg.shells.emplace(pid, Running{wake_fd, false, own_group});
  return pid;
}

bool interrupt_underway() {
  {
    auto& reg = registry();
    std::lock_guard lock(reg.mutex);
    if (reg.interrupts > reg.allowed) return true;
  }
  // A Ctrl-C reaches the command through the process group and may end it
  // before the agent's own signal thread has taken the signal.
  sigset_t pending;
  if (sigpending(&pending) != 0) return false;
  return sigismember(&pending, SIGINT) == 1 || sigismember(&pending, SIGTERM) == 1 ||
         sigismember(&pending, SIGHUP) == 1;
}

struct Ended {
  int status;
  bool interrupted;
};

// Waits for the shell without reaping it, takes it off the list, then reaps it.
Ended wait_shell(pid_t pid) {
  siginfo_t info{};
  int wait_error = 0;
  while (waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT) != 0) {
    if (errno != EINTR) {
      wait_error = errno;
      break;
    }
  }
  bool interrupted = false;
  {
    auto& reg = registry();
    std::lock_guard lock(reg.mutex);
    if (const auto it = reg.shells.find(pid); it != reg.shells.end()) {
      interrupted = it->second.interrupted;
      reg.shells.erase(it);
    }
  }
  if (wait_error != 0) fail(wait_error, "waitid");
  int raw = 0;
  while (waitpid(pid, &raw, 0) < 0) {
    if (errno != EINTR) fail(errno, "waitpid");
  }
  const int status = WIFEXITED(raw) ? WEXITSTATUS(raw) : WIFSIGNALED(raw) ? -WTERMSIG(raw) : raw;
  return {status, interrupted};
}

using Clock = std::chrono::steady_clock;

// Milliseconds until `deadline` for poll, or -1 (no limit) without one.
int poll_timeout(const std::optional<Clock::time_point>& deadline) {
  if (!deadline) return -1;
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - Clock::now());
  return static_cast<int>(std::clamp<std::chrono::milliseconds::rep>(left.count(), 0, 60'000));
}

// Reads until end of file, or until the wake descriptor says the command was
// ended by an interrupt (a process left in the background may keep the pipe
// open), or until the deadline passes: then returns false.
bool read_all(int fd, int wake_fd, std::string& out,
              std::optional<Clock::time_point> deadline = std::nullopt) {
  pollfd watched[2] = {{fd, POLLIN, 0}, {wake_fd, POLLIN, 0}};
  char buffer[65536];
  for (;;) {
    if (deadline && Clock::now() >= *deadline) return false;
    if (poll(watched, 2, poll_timeout(deadline)) < 0) {
      if (errno == EINTR) continue;
      fail(errno, "poll");
    }
    if (watched[1].revents != 0) return true;
    if (watched[0].revents == 0) continue;
    const ssize_t got = read(fd, buffer, sizeof buffer);
    if (got == 0) return true;
    if (got < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      fail(errno, "read");
    }
    out.append(buffer, static_cast<std::size_t>(got));
  }
}

// Runs the line, collects its standard output and waits for the shell. When
// the deadline passes first, the command's process group is ended with
// SIGKILL. Throws
// CommandInterrupted when an interrupt ended it.
BoundedRun collect(const std::string& command_line, std::optional<Clock::time_point> deadline) {
  int ends[2];
  if (pipe2(ends, O_CLOEXEC) != 0) fail(errno, "pipe2");
  Fd read_end(ends[0]);
  Fd write_end(ends[1]);
  Fd wake(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  if (wake.get() < 0) fail(errno, "eventfd");

  // A command with a time limit leads a process group of its own, so that the
  // limit ends all it started (a script's own commands too); an interrupt
  // ends that group as well. Commands without one stay in the agent's group,
  // where a Ctrl-C at the console reaches them.
  const pid_t pid = spawn_shell(command_line, write_end.get(), wake.get(), deadline.has_value());
  write_end.close();
  BoundedRun run;
  try {
    run.timed_out = !read_all(read_end.get(), wake.get(), run.output, deadline);
  } catch (...) {
    read_end.close();
    wait_shell(pid);
    throw;
  }
  if (run.timed_out) {
    // The shell is still listed, so it is not reaped and its pid is its own.
    auto& reg = registry();
    std::lock_guard lock(reg.mutex);
    if (const auto it = reg.shells.find(pid); it != reg.shells.end()) end_shell(pid, it->second);
  }
  read_end.close();
  const Ended ended = wait_shell(pid);
  if (ended.interrupted) throw CommandInterrupted();
  run.status = ended.status;
  if (!run.timed_out && run.status != 0 && interrupt_underway()) throw CommandInterrupted();
  return run;
}

}  // namespace

std::string runcheck(const std::string& command_line) {
  BoundedRun run = collect(command_line, std::nullopt);
  if (run.status != 0) throw CommandFailed(run.status);
  return std::move(run.output);
}

BoundedRun run_bounded(const std::string& command_line, std::chrono::milliseconds limit) {
  return collect(command_line, Clock::now() + limit);
}

void runwait(const std::string& command_line) {
  const pid_t pid = spawn_shell(command_line, -1, -1);
  if (wait_shell(pid).interrupted) throw CommandInterrupted();
}

void interrupt_commands() {
  auto& reg = registry();
  std::lock_guard lock(reg.mutex);
  ++reg.interrupts;
  for (auto& [pid, shell] : reg.shells) {
    end_shell(pid, shell);
    shell.interrupted = true;
    if (shell.wake_fd >= 0) {
      const std::uint64_t one = 1;
      [[maybe_unused]] const auto written = write(shell.wake_fd, &one, sizeof one);
    }
  }
}

void allow_commands_through(int interrupts) {
  auto& reg = registry();
  std::lock_guard lock(reg.mutex);
  reg.allowed = interrupts;
}

}  // namespace quorbel
