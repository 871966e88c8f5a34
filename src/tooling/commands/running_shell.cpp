// A shell's life on the list of running shells, from its start to its
// reaping, and the stops that end every shell on the list. shell_spawn
// starts the child.
#include "tooling/commands/running_shell.hpp"

#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <mutex>
#include <unordered_map>

#include "tooling/commands/runner.hpp"
#include "tooling/commands/shell_spawn.hpp"
#include "tooling/commands/system_failure.hpp"

namespace quorbel {

namespace {

// What the stops need of a listed shell, and what they did to it.
struct Listed {
  int wake_fd;       // written to when the shell is ended by an interrupt; -1: none
  bool interrupted;  // ended by interrupt_commands()
  bool own_group;    // leads a process group of its own, ended as a whole
};

// Ends the shell, and with a group of its own everything the command started.
void end_shell(pid_t pid, bool own_group) {
  kill(own_group ? -pid : pid, SIGKILL);
}

using Shells = std::unordered_map<pid_t, Listed>;

struct ShellList {
  std::mutex mutex;
  Shells shells;
  int interrupts = 0;
  int allowed = 0;
};

ShellList& shell_list() {
  static auto* instance = new ShellList;  // the signal thread may use it while the process ends
  return *instance;
}

}  // namespace

RunningShell::RunningShell(const std::string& command_line, const ShellSetup& setup)
    : own_group_(setup.own_group) {
  const ShellSpawn spawn(command_line, setup);
  auto& list = shell_list();
  std::lock_guard lock(list.mutex);
  if (list.interrupts > list.allowed) throw CommandInterrupted();
  // The list's entry and room for it are made before the shell starts, so
  // that listing a started shell allocates nothing and cannot fail: a shell
  // that runs is always listed, and so ended by an interrupt and reaped.
  Shells spare;
  spare.emplace(0, Listed{setup.wake_fd, false, setup.own_group});
  Shells::node_type entry = spare.extract(spare.begin());
  list.shells.reserve(list.shells.size() + 1);
  pid_ = spawn.start();
  entry.key() = pid_;
  list.shells.insert(std::move(entry));
  listed_ = true;
}

RunningShell::~RunningShell() {
  if (!listed_) return;  // waited for
  end();
  try {
    wait();
  } catch (...) {
    // The shell could not be waited for: it is off the list all the same,
    // and no child of the agent's to reap.
  }
}

void RunningShell::end() {
  // A listed shell is not reaped yet, so its pid is its own.
  if (listed_) end_shell(pid_, own_group_);
}

bool RunningShell::has_ended() const {
  siginfo_t info{};
  while (waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) != 0) {
    if (errno != EINTR) fail(errno, "waitid");
  }
  return info.si_pid == pid_;
}

Fd RunningShell::end_watch() const {
  return Fd(static_cast<int>(syscall(SYS_pidfd_open, pid_, 0)));
}

RunningShell::Ended RunningShell::wait() {
  siginfo_t info{};
  int wait_error = 0;
  while (waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOWAIT) != 0) {
    if (errno != EINTR) {
      wait_error = errno;
      break;
    }
  }
  const bool interrupted = unlist();
  if (wait_error != 0) fail(wait_error, "waitid");
  int raw = 0;
  while (waitpid(pid_, &raw, 0) < 0) {
    if (errno != EINTR) fail(errno, "waitpid");
  }
  const int status = WIFEXITED(raw) ? WEXITSTATUS(raw) : WIFSIGNALED(raw) ? -WTERMSIG(raw) : raw;
  return {status, interrupted};
}

bool RunningShell::unlist() {
  auto& list = shell_list();
  std::lock_guard lock(list.mutex);
  listed_ = false;
  const auto it = list.shells.find(pid_);
  if (it == list.shells.end()) return false;
  const bool interrupted = it->second.interrupted;
  list.shells.erase(it);
  return interrupted;
}

bool interrupt_underway() {
  {
    auto& list = shell_list();
    std::lock_guard lock(list.mutex);
    if (list.interrupts > list.allowed) return true;
  }
  // A Ctrl-C reaches the command through the process group and may end it
  // before the agent's own signal thread has taken the signal.
  sigset_t pending;
  if (sigpending(&pending) != 0) return false;
  return sigismember(&pending, SIGINT) == 1 || sigismember(&pending, SIGTERM) == 1 ||
         sigismember(&pending, SIGHUP) == 1;
}

void interrupt_commands() {
  auto& list = shell_list();
  std::lock_guard lock(list.mutex);
  ++list.interrupts;
  for (auto& [pid, shell] : list.shells) {
    end_shell(pid, shell.own_group);
    shell.interrupted = true;
    if (shell.wake_fd >= 0) {
      const std::uint64_t one = 1;
      [[maybe_unused]] const auto written = write(shell.wake_fd, &one, sizeof one);
    }
  }
}

void allow_commands_through(int interrupts) {
  auto& list = shell_list();
  std::lock_guard lock(list.mutex);
  list.allowed = interrupts;
}

}  // namespace quorbel
