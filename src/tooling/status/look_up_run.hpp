// The status page's commands: each within the time left to the page and a
// bound on what it may say, on the calling thread or on a thread of its own
// with a small stack (a thread that mostly waits needs no 8 MiB of address
// space, the default).
#pragma once

#include <pthread.h>

#include <chrono>
#include <cstddef>
#include <exception>
#include <string>

#include "tooling/commands/runner.hpp"

namespace quorbel {

// The stack of each thread the page's look-ups run on.
inline constexpr std::size_t LOOK_UP_STACK_BYTES = 256 * 1024;

struct LookUpBounds {
  std::chrono::milliseconds per_command;           // each command's own limit
  std::chrono::steady_clock::time_point deadline;  // no command runs past it
  std::size_t most_output;                         // bytes of output each may give
};

// Runs the command within the bounds: run_bounded with the time left before
// the deadline, at most per_command, and at most most_output bytes.
BoundedRun run_within(const std::string& command_line, const LookUpBounds& bounds);

// run_within on a thread of its own, started at once.
class LookUpRun {
 public:
  // Throws std::system_error when no thread can be made.
  LookUpRun(std::string command_line, const LookUpBounds& bounds);
  // Waits for the command.
  ~LookUpRun();
  LookUpRun(const LookUpRun&) = delete;
  LookUpRun& operator=(const LookUpRun&) = delete;

  // Waits for the command and returns what it gave; throws what it threw.
  BoundedRun result();

 private:
  static void* run(void* self);
  void join();

  std::string command_line_;
  LookUpBounds bounds_;
  BoundedRun result_;
  std::exception_ptr failure_;
  pthread_t thread_{};
  bool joined_ = false;
};

}  // namespace quorbel
