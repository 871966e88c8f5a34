// Starting a command line's shell, /bin/sh -c, and reaping it. The shell
// gets only standard input, output and error, every signal at its default
// disposition and none blocked; it is listed in the shell registry from its
// start until it has ended.
#pragma once

#include <sys/types.h>

#include <string>

namespace quorbel {

// Starts the shell with `stdout_fd` as its standard output (-1: the agent's
// own). `wake_fd` and `own_group` as for start_listed_shell: with
// `own_group` the shell leads a process group of its own. Throws
// CommandInterrupted while an interrupt refuses commands, and
// std::invalid_argument for a line holding a NUL character.
pid_t spawn_shell(const std::string& command_line, int stdout_fd, int wake_fd,
                  bool own_group = false);

struct Ended {
  int status;        // the exit status, or the negative signal number
  bool interrupted;  // an interrupt ended the shell
};

// Waits for the shell without reaping it, takes it off the list, then reaps it.
Ended wait_shell(pid_t pid);

}  // namespace quorbel
