// Starting a command line's shell, /bin/sh -c: the child process and the
// state it gets, as running_shell.hpp tells it. RunningShell alone starts
// one, and owns it from then on.
#pragma once

#include <sys/resource.h>
#include <sys/types.h>

#include <optional>
#include <string>

#include "tooling/commands/running_shell.hpp"

namespace quorbel {

// A shell made ready to start: what it is given is made here, before the
// start, which RunningShell makes under the list's lock.
class ShellSpawn {
 public:
  // Throws std::invalid_argument for a line holding a NUL character. The
  // line is used, not copied: it outlives this.
  ShellSpawn(const std::string& command_line, const ShellSetup& setup);

  // Starts the shell and returns its pid once it has called execve. Throws
  // std::system_error when the shell could not be started, having reaped
  // what ended before execve; when /bin/sh cannot be executed, the shell ends
  // with status 127 instead. `wake_fd` of the setup is not the spawn's.
  pid_t start() const;

 private:
  const std::string& command_line_;
  ShellSetup setup_;
  char* const* envp_;
  std::optional<rlimit> open_files_;  // the limit the agent started with, when it raised its own
};

}  // namespace quorbel
