#include "tooling/shell_spawn.hpp"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>
#include <type_traits>

#include "tooling/shell_registry.hpp"
#include "tooling/system_failure.hpp"

extern char** environ;

namespace quorbel {

namespace {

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

}  // namespace

pid_t spawn_shell(const std::string& command_line, int stdout_fd, int wake_fd, bool own_group) {
  if (command_line.find('\0') != std::string::npos) {
    throw std::invalid_argument("a command line cannot hold a NUL character");
  }
  SpawnSetup setup(stdout_fd, own_group);
  std::string line = command_line;
  char shell_name[] = "sh";
  char option[] = "-c";
  char* argv[] = {shell_name, option, line.data(), nullptr};
  return start_listed_shell(wake_fd, own_group, [&] {
    pid_t pid = 0;
    check(posix_spawn(&pid, "/bin/sh", &setup.actions, &setup.attributes, argv, environ),
          "posix_spawn /bin/sh");
    return pid;
  });
}

Ended wait_shell(pid_t pid) {
  siginfo_t info{};
  int wait_error = 0;
  while (waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT) != 0) {
    if (errno != EINTR) {
      wait_error = errno;
      break;
    }
  }
  const bool interrupted = unlist_shell(pid);
  if (wait_error != 0) fail(wait_error, "waitid");
  int raw = 0;
  while (waitpid(pid, &raw, 0) < 0) {
    if (errno != EINTR) fail(errno, "waitpid");
  }
  const int status = WIFEXITED(raw) ? WEXITSTATUS(raw) : WIFSIGNALED(raw) ? -WTERMSIG(raw) : raw;
  return {status, interrupted};
}

}  // namespace quorbel
