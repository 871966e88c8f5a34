// Collecting a command's output, within a time limit when it has one;
// runcheck, run_bounded and runwait stand on it. The shells are started and
// reaped by shell_spawn, and listed for interrupts by shell_registry.
#include "tooling/runner.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <optional>

#include "tooling/fd.hpp"
#include "tooling/shell_registry.hpp"
#include "tooling/shell_spawn.hpp"
#include "tooling/system_failure.hpp"

namespace quorbel {

CommandFailed::CommandFailed(int status)
    : std::runtime_error("command ended with status " + std::to_string(status)),
      exitstatus(status) {}

namespace {

using Clock = std::chrono::steady_clock;

// Milliseconds until `deadline` for poll, or -1 (no limit) without one.
int poll_timeout(const std::optional<Clock::time_point>& deadline) {
  if (!deadline) return -1;
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - Clock::now());
  return static_cast<int>(std::clamp<std::chrono::milliseconds::rep>(left.count(), 0, 60'000));
}

// Reads until end of file, or until the wake descriptor says the command was
// ended by an interrupt (a process left in the background may keep the pipe
// open), or until the deadline passes: then returns false.
bool read_all(int fd, int wake_fd, std::string& out,
              std::optional<Clock::time_point> deadline = std::nullopt) {
  pollfd watched[2] = {{fd, POLLIN, 0}, {wake_fd, POLLIN, 0}};
  char buffer[65536];
  for (;;) {
    if (deadline && Clock::now() >= *deadline) return false;
    if (poll(watched, 2, poll_timeout(deadline)) < 0) {
      if (errno == EINTR) continue;
      fail(errno, "poll");
    }
    if (watched[1].revents != 0) return true;
    if (watched[0].revents == 0) continue;
    const ssize_t got = read(fd, buffer, sizeof buffer);
    if (got == 0) return true;
    if (got < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      fail(errno, "read");
    }
    out.append(buffer, static_cast<std::size_t>(got));
  }
}

// Runs the line, collects its standard output and waits for the shell. When
// the deadline passes first, the command's process group is ended with
// SIGKILL. Throws CommandInterrupted when an interrupt ended it.
BoundedRun collect(const std::string& command_line, std::optional<Clock::time_point> deadline) {
  int ends[2];
  if (pipe2(ends, O_CLOEXEC) != 0) fail(errno, "pipe2");
  Fd read_end(ends[0]);
  Fd write_end(ends[1]);
  Fd wake(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  if (wake.get() < 0) fail(errno, "eventfd");

  // A command with a time limit leads a process group of its own, so that the
  // limit ends all it started (a script's own commands too); an interrupt
  // ends that group as well. Commands without one stay in the agent's group,
  // where a Ctrl-C at the console reaches them.
  const pid_t pid = spawn_shell(command_line, write_end.get(), wake.get(), deadline.has_value());
  write_end.close();
  BoundedRun run;
  try {
    run.timed_out = !read_all(read_end.get(), wake.get(), run.output, deadline);
  } catch (...) {
    read_end.close();
    wait_shell(pid);
    throw;
  }
  // The shell is still listed, so it is not reaped and its pid is its own.
  if (run.timed_out) end_listed_shell(pid);
  read_end.close();
  const Ended ended = wait_shell(pid);
  if (ended.interrupted) throw CommandInterrupted();
  run.status = ended.status;
  if (!run.timed_out && run.status != 0 && interrupt_underway()) throw CommandInterrupted();
  return run;
}

}  // namespace

std::string runcheck(const std::string& command_line) {
  BoundedRun run = collect(command_line, std::nullopt);
  if (run.status != 0) throw CommandFailed(run.status);
  return std::move(run.output);
}

BoundedRun run_bounded(const std::string& command_line, std::chrono::milliseconds limit) {
  return collect(command_line, Clock::now() + limit);
}

void runwait(const std::string& command_line) {
  const pid_t pid = spawn_shell(command_line, -1, -1);
  if (wait_shell(pid).interrupted) throw CommandInterrupted();
}

}  // namespace quorbel
