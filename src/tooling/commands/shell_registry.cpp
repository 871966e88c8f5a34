#include "tooling/commands/shell_registry.hpp"

#include <signal.h>
#include <unistd.h>

#include <cstdint>
#include <mutex>
#include <unordered_map>

#include "tooling/commands/runner.hpp"

namespace quorbel {

namespace {

struct Running {
  int wake_fd;       // written to when the shell is ended by an interrupt; -1: none
  bool interrupted;  // ended by interrupt_commands()
  bool own_group;    // leads a process group of its own, ended as a whole
};

// Ends the shell, and with a group of its own everything the command started.
void end_shell(pid_t pid, const Running& shell) {
  kill(shell.own_group ? -pid : pid, SIGKILL);
}

using Shells = std::unordered_map<pid_t, Running>;

struct Registry {
  std::mutex mutex;
  Shells shells;
  int interrupts = 0;
  int allowed = 0;
};

Registry& registry() {
  static auto* instance = new Registry;  // the signal thread may use it while the process ends
  return *instance;
}

}  // namespace

pid_t start_listed_shell(int wake_fd, bool own_group, const std::function<pid_t()>& spawn) {
  auto& reg = registry();
  std::lock_guard lock(reg.mutex);
  if (reg.interrupts > reg.allowed) throw CommandInterrupted();
  // The list's entry and room for it are made before the shell starts, so
  // that listing a started shell allocates nothing and cannot fail: a shell
  // that runs is always listed, and so ended by an interrupt and reaped.
  Shells spare;
  spare.emplace(0, Running{wake_fd, false, own_group});
  Shells::node_type entry = spare.extract(spare.begin());
  reg.shells.reserve(reg.shells.size() + 1);
  const pid_t pid = spawn();
  entry.key() = pid;
  reg.shells.insert(std::move(entry));
  return pid;
}

bool unlist_shell(pid_t pid) {
  auto& reg = registry();
  std::lock_guard lock(reg.mutex);
  const auto it = reg.shells.find(pid);
  if (it == reg.shells.end()) return false;
  const bool interrupted = it->second.interrupted;
  reg.shells.erase(it);
  return interrupted;
}

void end_listed_shell(pid_t pid) {
  // A listed shell is not reaped yet, so its pid is its own.
  auto& reg = registry();
  std::lock_guard lock(reg.mutex);
  if (const auto it = reg.shells.find(pid); it != reg.shells.end()) end_shell(pid, it->second);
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
