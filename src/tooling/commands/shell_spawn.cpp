// posix_spawn cannot give the child a resource limit of its own, so the shell
// is started here the way glibc's posix_spawn starts it: a child that shares
// the agent's memory while the calling thread waits (clone with CLONE_VM and
// CLONE_VFORK) until it has called execve or ended. Everything it needs is
// made before it starts; the child itself makes system calls only, directly,
// so that neither the allocator, nor a lock, nor a sanitizer's interceptor
// runs there.
#include "tooling/commands/shell_spawn.hpp"

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <stdexcept>

#include "service/base/command_environment.hpp"
#include "service/base/resource_limits.hpp"
#include "tooling/commands/system_failure.hpp"

// ThreadSanitizer takes clone for a fork and does its fork bookkeeping in the
// child, which with CLONE_VM is the agent's own memory: its state breaks.
// Under it the child is a copy made by fork instead, and a failure before
// execve shows only as the shell's status 127.
#if defined(__SANITIZE_THREAD__)
#define QUORBEL_SPAWN_BY_FORK 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define QUORBEL_SPAWN_BY_FORK 1
#endif
#endif

// Code that runs in the child: not instrumented by any sanitizer.
#define QUORBEL_CHILD_CODE __attribute__((no_sanitize("address", "undefined", "thread")))

namespace quorbel {

namespace {

constexpr const char* SHELL = "/bin/sh";

// The child's stack: it calls the kernel and nothing else.
constexpr std::size_t CHILD_STACK_BYTES = 64 * 1024;

// The kernel's signal set, which holds glibc's two internal signals (32 and
// 33) that sigset_t functions leave out.
constexpr std::size_t KERNEL_SIGSET_BYTES = (_NSIG - 1) / 8;
struct KernelSigset {
  unsigned char bits[KERNEL_SIGSET_BYTES];
};

// A limit as prlimit64 takes it.
struct KernelRlimit {
  std::uint64_t soft;
  std::uint64_t hard;
};

// What the child does, all made by the parent.
struct ChildPlan {
  char* const* argv;
  char* const* envp;
  int stdin_fd;
  int stdout_fd;
  int stderr_fd;
  bool own_group;
  bool set_open_files;
  KernelRlimit open_files;
  // Set by the child when a step before execve failed; a failed execve is
  // the exit status 127 instead, as the shell gives for a missing command.
  const char* failed_step;
  int failed_errno;
};

[[noreturn]] QUORBEL_CHILD_CODE void child_fails(ChildPlan& plan, const char* step) {
  plan.failed_errno = errno;
  plan.failed_step = step;
  syscall(SYS_exit_group, 127);
  __builtin_unreachable();
}

// A descriptor below 3 that goes to another of 0 to 2 is first moved above
// them, so that placing one cannot overwrite another.
QUORBEL_CHILD_CODE int out_of_the_way(ChildPlan& plan, int fd, int target) {
  if (fd < 0 || fd > STDERR_FILENO || fd == target) return fd;
  const long moved = syscall(SYS_fcntl, fd, F_DUPFD, STDERR_FILENO + 1);
  if (moved < 0) child_fails(plan, "fcntl F_DUPFD");
  return static_cast<int>(moved);
}

QUORBEL_CHILD_CODE void place(ChildPlan& plan, int fd, int target) {
  if (fd < 0) return;
  if (fd == target) {
    // Already there, but close-on-exec.
    if (syscall(SYS_fcntl, fd, F_SETFD, 0) != 0) child_fails(plan, "fcntl F_SETFD");
  } else if (syscall(SYS_dup3, fd, target, 0) < 0) {
    child_fails(plan, "dup3");
  }
}

QUORBEL_CHILD_CODE void close_all_but_standard(ChildPlan& plan) {
  if (syscall(SYS_close_range, STDERR_FILENO + 1, ~0U, 0) == 0) return;
  // Kernels before 5.9: every descriptor the limit allows.
  KernelRlimit limit{};
  if (syscall(SYS_prlimit64, 0, RLIMIT_NOFILE, nullptr, &limit) != 0) {
    child_fails(plan, "getrlimit RLIMIT_NOFILE");
  }
  for (std::uint64_t fd = STDERR_FILENO + 1; fd < limit.soft && fd <= INT32_MAX; ++fd) {
    syscall(SYS_close, static_cast<int>(fd));
  }
}

QUORBEL_CHILD_CODE int start_child(void* argument) {
  ChildPlan& plan = *static_cast<ChildPlan*>(argument);
  // Every signal is blocked (the parent blocked them all before clone), so
  // no handler of the agent's runs here while they are set to their
  // defaults. All-zero is SIG_DFL with no flags and an empty mask in every
  // architecture's layout of the kernel's sigaction.
  const std::uint64_t default_action[4] = {};
  for (int number = 1; number < _NSIG; ++number) {
    if (number == SIGKILL || number == SIGSTOP) continue;
    syscall(SYS_rt_sigaction, number, default_action, nullptr, KERNEL_SIGSET_BYTES);
  }
  if (plan.own_group && syscall(SYS_setpgid, 0, 0) != 0) child_fails(plan, "setpgid");
  const int input = out_of_the_way(plan, plan.stdin_fd, STDIN_FILENO);
  const int output = out_of_the_way(plan, plan.stdout_fd, STDOUT_FILENO);
  const int error = out_of_the_way(plan, plan.stderr_fd, STDERR_FILENO);
  place(plan, input, STDIN_FILENO);
  place(plan, output, STDOUT_FILENO);
  place(plan, error, STDERR_FILENO);
  close_all_but_standard(plan);
  if (plan.set_open_files &&
      syscall(SYS_prlimit64, 0, RLIMIT_NOFILE, &plan.open_files, nullptr) != 0) {
    child_fails(plan, "setrlimit RLIMIT_NOFILE");
  }
  const KernelSigset none{};
  syscall(SYS_rt_sigprocmask, SIG_SETMASK, &none, nullptr, KERNEL_SIGSET_BYTES);
  syscall(SYS_execve, SHELL, plan.argv, plan.envp);
  syscall(SYS_exit_group, 127);
  return 127;
}

std::uint64_t kernel_limit(rlim_t value) {
  return value == RLIM_INFINITY ? ~std::uint64_t{0} : static_cast<std::uint64_t>(value);
}

// The child's stack, made at a thread's first command and kept for its next:
// unmapping it after each would make the kernel flush every core's view of
// the agent's memory, once a command.
class ChildStack {
 public:
  ChildStack() = default;
  ChildStack(const ChildStack&) = delete;
  ChildStack& operator=(const ChildStack&) = delete;
  ~ChildStack() {
    if (base_ != nullptr) munmap(base_, CHILD_STACK_BYTES);
  }
  // The stack's top, where the child begins.
  char* top() {
    if (base_ == nullptr) {
      void* made = mmap(nullptr, CHILD_STACK_BYTES, PROT_READ | PROT_WRITE,
                        MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
      if (made == MAP_FAILED) fail(errno, "mmap");
      base_ = made;
    }
    return static_cast<char*>(base_) + CHILD_STACK_BYTES;
  }

 private:
  void* base_ = nullptr;
};

// Starts the child and waits until it has called execve or ended.
pid_t start_shell(ChildPlan& plan) {
#ifndef QUORBEL_SPAWN_BY_FORK
  thread_local ChildStack stack;
  char* const top = stack.top();
#endif
  // A handler of the agent's must not run in the child, which shares the
  // agent's memory: every signal, glibc's own two as well, waits until the
  // child has set them to their defaults.
  KernelSigset every;
  std::memset(every.bits, 0xff, sizeof every.bits);
  KernelSigset old{};
  syscall(SYS_rt_sigprocmask, SIG_SETMASK, &every, &old, KERNEL_SIGSET_BYTES);
#ifdef QUORBEL_SPAWN_BY_FORK
  const pid_t pid = fork();
  if (pid == 0) start_child(&plan);  // ends in execve or exit
#else
  const pid_t pid = clone(&start_child, top, CLONE_VM | CLONE_VFORK | SIGCHLD, &plan);
#endif
  const int clone_error = errno;
  syscall(SYS_rt_sigprocmask, SIG_SETMASK, &old, nullptr, KERNEL_SIGSET_BYTES);
  if (pid < 0) fail(clone_error, "clone");
  if (plan.failed_step != nullptr) {
    // Ended before execve: reaped here, never listed.
    int raw = 0;
    while (waitpid(pid, &raw, 0) < 0 && errno == EINTR) {
    }
    fail(plan.failed_errno, plan.failed_step);
  }
  return pid;
}

}  // namespace

ShellSpawn::ShellSpawn(const std::string& command_line, const ShellSetup& setup)
    : command_line_(command_line), setup_(setup), envp_(nullptr) {
  if (command_line.find('\0') != std::string::npos) {
    throw std::invalid_argument("a command line cannot hold a NUL character");
  }
  envp_ = command_environment();
  open_files_ = open_file_limit_at_start();
}

pid_t ShellSpawn::start() const {
  char shell_name[] = "sh";
  char option[] = "-c";
  // execve does not change the strings it is given.
  char* const argv[] = {shell_name, option, const_cast<char*>(command_line_.c_str()), nullptr};
  ChildPlan plan{};
  plan.argv = argv;
  plan.envp = envp_;
  plan.stdin_fd = setup_.stdin_fd;
  plan.stdout_fd = setup_.stdout_fd;
  plan.stderr_fd = setup_.stderr_fd;
  plan.own_group = setup_.own_group;
  if (open_files_) {
    plan.set_open_files = true;
    plan.open_files = {kernel_limit(open_files_->rlim_cur), kernel_limit(open_files_->rlim_max)};
  }
  return start_shell(plan);
}

}  // namespace quorbel
