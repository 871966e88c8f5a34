// A command line's shell, /bin/sh -c, owned from its start until it is
// reaped, and the list of the shells that run now, through which
// interrupt_commands and allow_commands_through (runner.hpp) end them and
// refuse new ones. The shell gets only standard input, output and error,
// every signal at its default disposition and none blocked, the open-file
// limit the agent started with (not the one it raised for itself) and the
// commands' environment; shell_spawn starts it so. It is listed from its start
// until it has ended, and taken off the list before it is reaped, so its pid
// can never name another process while it is listed.
#pragma once

#include <sys/types.h>

#include <string>

#include "tooling/commands/fd.hpp"

namespace quorbel {

struct ShellSetup {
  int stdin_fd = -1;   // the shell's standard input; -1: the agent's own
  int stdout_fd = -1;  // the shell's standard output; -1: the agent's own
  int stderr_fd = -1;  // the shell's standard error; -1: the agent's own
  // Written to when an interrupt ends the shell (-1: none); it stays open
  // while the shell is listed.
  int wake_fd = -1;
  bool own_group = false;  // the shell leads a process group of its own
};

class RunningShell {
 public:
  struct Ended {
    int status;        // the exit status, or the negative signal number
    bool interrupted;  // an interrupt ended the shell
  };

  // Starts the shell and lists it, both under the list's lock, so that an
  // interrupt either finds the shell or comes before it and refuses it.
  // Throws CommandInterrupted, starting nothing, while an interrupt refuses
  // commands, std::invalid_argument for a line holding a NUL character, and
  // std::system_error when the shell could not be started; when /bin/sh
  // cannot be executed, the shell ends with status 127 instead.
  RunningShell(const std::string& command_line, const ShellSetup& setup);
  // A shell not waited for is ended as end() ends it, taken off the list and
  // reaped.
  ~RunningShell();
  RunningShell(const RunningShell&) = delete;
  RunningShell& operator=(const RunningShell&) = delete;

  // Ends the shell with SIGKILL, and with a group of its own everything the
  // command started. Does nothing once the shell is off the list.
  void end();

  // Before wait(): the shell has ended; it is not reaped, and stays listed.
  bool has_ended() const;

  // Before wait(): a descriptor that becomes readable when the shell has
  // ended; -1 without pidfds (Linux before 5.3).
  Fd end_watch() const;

  // Waits for the shell without reaping it, takes it off the list, then
  // reaps it. Once only.
  Ended wait();

 private:
  // Takes the shell off the list; true when an interrupt ended it.
  bool unlist();

  pid_t pid_ = -1;
  bool own_group_ = false;
  bool listed_ = false;
};

// An interrupt refuses commands now, or a Ctrl-C or end signal is pending.
bool interrupt_underway();

}  // namespace quorbel
