// Running outside commands: each command line goes to /bin/sh -c and is
// waited for. The command gets only standard input, output and error, every
// signal at its default disposition and none blocked, the open-file limit the
// agent started with, the agent's environment less the service manager's
// variables (command_environment), and stays in the agent's process group
// (but for a command with a time limit, which leads a group of its own so
// that the limit can end all of it). A failure while its output is read ends
// the command before it is thrown.
#pragma once

#include <chrono>
#include <cstddef>
#include <exception>
#include <limits>
#include <stdexcept>
#include <string>

namespace quorbel {

// A command run by runcheck ended with a status other than 0. `exitstatus` is
// the shell's exit status, or the negative signal number when the shell was
// ended by a signal.
struct CommandFailed : std::runtime_error {
  explicit CommandFailed(int status);
  int exitstatus;
};

// The agent is being interrupted: the command was ended (or never started)
// for that reason. Not a failure of the command; its request ends without a
// reply.
struct CommandInterrupted : std::exception {
  const char* what() const noexcept override { return "command ended by an interrupt"; }
};

// Runs the line, collects its standard output until every process holding it
// has closed it, then waits for the shell. Standard error goes to the console.
std::string runcheck(const std::string& command_line);

// As runcheck, but the command's standard error is a pipe that is read in the
// same wait as its standard output, and each of its lines is written to the
// agent's standard error through console_safe (see tooling/error_lines.hpp):
// for the commands that carry a value from a request, `echoed`, which adb
// may echo: wherever it appears there it is escaped whole, its line feeds
// too (see ErrorLines). What the pipe holds when the shell has ended is
// written before this returns or throws, a line that has not ended by then
// as it stands; what a process that the command left running writes there
// later is read on by a drain thread, never waited for.
std::string runcheck_escaping_errors(const std::string& command_line,
                                     const std::string& echoed = {});

// What a command run with a time limit gave.
struct BoundedRun {
  std::string output;      // its standard output, as far as it came
  int status = 0;          // as CommandFailed::exitstatus; -9 when ended by a bound
  bool timed_out = false;  // the limit passed: the command was ended with SIGKILL
  bool too_long = false;   // it said more than it may: ended with SIGKILL, output cut there
};

// As runcheck, but a failure status is returned, not thrown, standard input
// is /dev/null, and when `limit` passes before the output ends, or the
// output grows past `most_output` bytes, the command's process group (the
// shell, which has become the tool, and whatever it started there) is ended
// with SIGKILL, as an interrupt ends it, and the shell waited for. Throws
// CommandInterrupted as runcheck does.
BoundedRun run_bounded(const std::string& command_line, std::chrono::milliseconds limit,
                       std::size_t most_output = std::numeric_limits<std::size_t>::max());

// Runs the line with the console as its standard output and error, and waits
// for the shell. The exit status is not looked at.
void runwait(const std::string& command_line);

// Ends every running command's shell with SIGKILL and refuses to start new
// commands until allow_commands_through() lets them through again. Safe to
// call from any thread, side by side with running commands.
void interrupt_commands();

// Lets commands start again while no more than `interrupts` interrupts have
// come since the agent started; a later interrupt refuses them once more.
void allow_commands_through(int interrupts);

}  // namespace quorbel
