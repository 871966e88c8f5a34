// The shells that run now, so that an interrupt can end them (the registry
// behind interrupt_commands and allow_commands_through in runner.hpp). A
// shell is taken off the list before it is reaped, so its pid can never name
// another process while it is listed.
#pragma once

#include <sys/types.h>

#include <functional>

namespace quorbel {

// Calls `spawn` and lists the shell it started, both under the registry's
// lock, so that an interrupt either finds the shell or comes before it and
// refuses it. Throws CommandInterrupted, without calling `spawn`, while
// commands are refused. `wake_fd` (-1: none) is written to when an interrupt
// ends the shell; `own_group`: the shell leads a process group of its own,
// which is ended as a whole. `spawn` returns the pid of a shell that runs, or
// throws having left none unreaped; listing the shell it started cannot fail.
pid_t start_listed_shell(int wake_fd, bool own_group, const std::function<pid_t()>& spawn);

// Takes the shell off the list; true when an interrupt ended it.
bool unlist_shell(pid_t pid);

// Ends the listed shell with SIGKILL, and with a group of its own everything
// the command started. Does nothing for a shell no longer listed.
void end_listed_shell(pid_t pid);

// An interrupt refuses commands now, or a Ctrl-C or end signal is pending.
bool interrupt_underway();

}  // namespace quorbel
