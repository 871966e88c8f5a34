// Starting a command line's shell, /bin/sh -c, and reaping it. The shell
// gets only standard input, output and error, every signal at its default
// disposition and none blocked, the open-file limit the agent started with
// (not the one it raised for itself) and the commands' environment; it is
// listed in the shell registry from its start until it has ended.
#pragma once

#include <sys/types.h>

#include <string>

namespace quorbel {

struct ShellSetup {
  int stdin_fd = -1;       // the shell's standard input; -1: the agent's own
  int stdout_fd = -1;      // the shell's standard output; -1: the agent's own
  int stderr_fd = -1;      // the shell's standard error; -1: the agent's own
  int wake_fd = -1;        // as for start_listed_shell
  bool own_group = false;  // the shell leads a process group of its own
};

// Starts the shell. Throws CommandInterrupted while an interrupt refuses
// commands, std::invalid_argument for a line holding a NUL character, and
// std::system_error when the shell could not be started; when /bin/sh
// cannot be executed, the shell ends with status 127 instead.
pid_t spawn_shell(const std::string& command_line, const ShellSetup& setup);

struct Ended {
  int status;        // the exit status, or the negative signal number
  bool interrupted;  // an interrupt ended the shell
};

// Waits for the shell without reaping it, takes it off the list, then reaps it.
Ended wait_shell(pid_t pid);

// The shell has ended; it is not reaped, and stays listed.
bool shell_has_ended(pid_t pid);

}  // namespace quorbel
