// Collecting a command's output, within a time limit when it has one, and
// its standard error as escaped lines when asked: runcheck,
// runcheck_escaping_errors, run_bounded and runwait stand on it. Each makes
// the command's shell (a RunningShell, which an interrupt finds), reads its
// output within bounds and waits for it; tooling/error_lines writes the lines.
#include "tooling/commands/runner.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <limits>
#include <optional>

#include "tooling/commands/bounded_read.hpp"
#include "tooling/commands/error_lines.hpp"
#include "tooling/commands/fd.hpp"
#include "tooling/commands/running_shell.hpp"
#include "tooling/commands/system_failure.hpp"

namespace quorbel {

CommandFailed::CommandFailed(int status)
    : std::runtime_error("command ended with status " + std::to_string(status)),
      exitstatus(status) {}

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::size_t NO_BOUND = std::numeric_limits<std::size_t>::max();

// Why reading a command's output stopped.
enum class Stop { END, DEADLINE, TOO_LONG };

// The read end of a command's standard error, while the runner reads it.
struct ErrorPipe {
  Fd fd;  // -1: the command's standard error is the agent's own, or the pipe has ended
  ErrorLines lines;
  std::string echoed;  // what the command may echo there
};

// Reads what the error pipe holds now; false when the pipe has ended, which
// closes it.
bool read_errors(ErrorPipe& errors) {
  if (errors.lines.read_from(errors.fd.get()) != ErrorLines::Read::END) return true;
  errors.fd.close();
  return false;
}

// Reads until end of file, or until the wake descriptor says the command was
// ended by an interrupt (a process left in the background may keep the pipe
// open; the shell's wait then tells the interrupt), or until the deadline passes,
// or until more than `most` bytes came (`out` then keeps the first `most`).
// In the same wait, the command's standard error when `errors` holds its
// pipe; `errors` lets go of the pipe at its end.
Stop read_all(int fd, int wake_fd, std::string& out, std::optional<Clock::time_point> deadline,
              std::size_t most, ErrorPipe& errors) {
  const ReadEnd end = bounded_read(fd, out,
                                   {.deadline = deadline,
                                    .most = most,
                                    .wake_fd = wake_fd,
                                    .side_fd = errors.fd.get(),
                                    .read_side = [&errors](int) { return read_errors(errors); }});
  switch (end.stop) {
    case ReadStop::END:
    case ReadStop::WOKEN:
      return Stop::END;
    case ReadStop::DEADLINE:
      return Stop::DEADLINE;
    case ReadStop::TOO_LONG:
      return Stop::TOO_LONG;
    case ReadStop::FAILED:
      break;
  }
  fail(end.error, end.call);
}

// Reads the command's standard error until the shell has ended, then what the
// pipe holds at that moment, and hands the pipe on to the drain thread when a
// process that the command left running still holds it.
void finish_errors(const RunningShell& shell, ErrorPipe& errors) {
  if (errors.fd.get() < 0) return;
  // Readable when the shell has ended; without pidfds (Linux before 5.3) the
  // shell is looked at every 10 ms.
  const Fd ended(shell.end_watch());
  pollfd watched[2] = {{errors.fd.get(), POLLIN, 0}, {ended.get(), POLLIN, 0}};
  while (!shell.has_ended()) {
    if (poll(watched, 2, ended.get() < 0 ? 10 : -1) < 0) {
      if (errno == EINTR) continue;
      fail(errno, "poll");
    }
    if (watched[0].revents != 0 &&
        errors.lines.read_from(errors.fd.get()) == ErrorLines::Read::END) {
      errors.fd.close();
      return;
    }
  }
  for (;;) {
    switch (errors.lines.read_from(errors.fd.get())) {
      case ErrorLines::Read::SOME:
        continue;
      case ErrorLines::Read::END:
        errors.fd.close();
        return;
      case ErrorLines::Read::NONE_NOW:
        // What the command said comes before whatever its caller says next.
        errors.lines.flush();
        drain_to_end(std::move(errors.fd), errors.echoed);
        return;
    }
  }
}

// After a failure: what came of a line is written if it can be, and the pipe
// goes to the drain thread, or is closed when even that fails.
void let_go(ErrorPipe& errors) noexcept {
  if (errors.fd.get() < 0) return;
  try {
    errors.lines.flush();
  } catch (...) {
  }
  try {
    drain_to_end(std::move(errors.fd), errors.echoed);
  } catch (...) {
    errors.fd.close();
  }
}

// Runs the line, collects its standard output and waits for the shell. When
// the deadline passes first, or the output grows past `most` bytes, the
// command's process group is ended with SIGKILL. A command with a deadline
// reads /dev/null. With `escape_errors`, its standard error is a pipe whose
// lines go to the console through console_safe, `echoed` escaped whole.
// Throws CommandInterrupted when an interrupt ended it.
BoundedRun collect(const std::string& command_line, std::optional<Clock::time_point> deadline,
                   std::size_t most, bool escape_errors, const std::string& echoed = {}) {
  int ends[2];
  if (pipe2(ends, O_CLOEXEC) != 0) fail(errno, "pipe2");
  Fd read_end(ends[0]);
  Fd write_end(ends[1]);
  Fd wake(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  if (wake.get() < 0) fail(errno, "eventfd");
  Fd input;
  if (deadline) {
    input = Fd(open("/dev/null", O_RDONLY | O_CLOEXEC));
    if (input.get() < 0) fail(errno, "open /dev/null");
  }
  ErrorPipe errors;
  Fd error_end;
  if (escape_errors) {
    // Started before the command, so that its failure is the command's failure to start.
    start_error_drain();
    if (pipe2(ends, O_CLOEXEC) != 0) fail(errno, "pipe2");
    errors.fd = Fd(ends[0]);
    error_end = Fd(ends[1]);
    errors.lines = ErrorLines(echoed);
    errors.echoed = echoed;
    if (fcntl(errors.fd.get(), F_SETFL, O_NONBLOCK) != 0) fail(errno, "fcntl O_NONBLOCK");
  }

  // A command with a time limit leads a process group of its own, so that the
  // limit ends all it started (a script's own commands too); an interrupt
  // ends that group as well. Commands without one stay in the agent's group,
  // where a Ctrl-C at the console reaches them. Made after the wake
  // descriptor it is listed with, the shell is off the list before that
  // descriptor is closed.
  RunningShell shell(command_line, {.stdin_fd = input.get(),
                                    .stdout_fd = write_end.get(),
                                    .stderr_fd = error_end.get(),
                                    .wake_fd = wake.get(),
                                    .own_group = deadline.has_value()});
  write_end.close();
  error_end.close();
  input.close();
  Stop stop = Stop::END;
  BoundedRun run;
  try {
    stop = read_all(read_end.get(), wake.get(), run.output, deadline, most, errors);
    if (stop != Stop::END) shell.end();
    finish_errors(shell, errors);
  } catch (...) {
    // Nothing reads the command's output any more: it is ended, not waited
    // for, and reaped as it goes.
    shell.end();
    read_end.close();
    let_go(errors);
    throw;
  }
  read_end.close();
  const RunningShell::Ended ended = shell.wait();
  if (ended.interrupted) throw CommandInterrupted();
  run.timed_out = stop == Stop::DEADLINE;
  run.too_long = stop == Stop::TOO_LONG;
  // Ended by a bound also when the shell happened to end by itself meanwhile.
  run.status = stop == Stop::END ? ended.status : -SIGKILL;
  if (stop == Stop::END && run.status != 0 && interrupt_underway()) throw CommandInterrupted();
  return run;
}

std::string checked(BoundedRun run) {
  if (run.status != 0) throw CommandFailed(run.status);
  return std::move(run.output);
}

}  // namespace

std::string runcheck(const std::string& command_line) {
  return checked(collect(command_line, std::nullopt, NO_BOUND, false));
}

std::string runcheck_escaping_errors(const std::string& command_line, const std::string& echoed) {
  return checked(collect(command_line, std::nullopt, NO_BOUND, true, echoed));
}

BoundedRun run_bounded(const std::string& command_line, std::chrono::milliseconds limit,
                       std::size_t most_output) {
  return collect(command_line, Clock::now() + limit, most_output, false);
}

void runwait(const std::string& command_line) {
  RunningShell shell(command_line, {});
  if (shell.wait().interrupted) throw CommandInterrupted();
}

}  // namespace quorbel
