// A command's standard error read from a pipe and written to the agent's
// standard error line by line, each line through console_safe: a value that
// a request carried into the command and that the command echoes there
// cannot drive the terminal, and adb's ordinary lines read as they are.
//
// A line ends at a line feed, or at a carriage return and a line feed (the
// carriage return is dropped); a carriage return anywhere else stays in the
// line, and a last line without an ending is written when the pipe ends. A
// line longer than ERROR_LINE_MOST bytes is cut there: those bytes are
// written as a line and the rest goes on as the next one, so that no more of
// a line is ever held.
//
// A value that the command was given and may echo (a device serial from a
// request) is shown wherever it appears whole as console_safe shows the
// value alone: a line feed, or a carriage return and a line feed, inside it
// ends no line (they read \x0A and \x0D\x0A), so no line begins with what
// followed them in the value; the command's own line feeds still end lines.
// While the end of what came may be the start of such a value, a line feed
// there waits for the bytes after it (at most the value's length). Where the
// command's own text and line feed read the same as the value (a value that
// is a lone line feed, or that ends as a line of the command's ends), that
// line feed is taken for the value's: it shows as \x0A and the line goes on.
//
// When the command's shell has ended, a process that it left running (an
// adb server that adb started) may still hold the pipe: one drain thread,
// the same for every command, reads each such pipe until its end, so that
// such a process is never blocked nor ended by SIGPIPE, and nothing waits
// for it.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "tooling/commands/fd.hpp"

namespace quorbel {

inline constexpr std::size_t ERROR_LINE_MOST = 64 * 1024;

class ErrorLines {
 public:
  enum class Read { SOME, NONE_NOW, END };

  // `echoed`: the value that the command may echo; empty for none.
  explicit ErrorLines(std::string echoed = {});

  // Reads once from `fd`, a pipe's non-blocking read end, and writes each
  // line that has ended; at the pipe's end, the last line too.
  Read read_from(int fd);
  // Splits `bytes` into lines as they come, and writes each that has ended.
  void add(std::string_view bytes);
  // Writes the lines that came so far, the part of one that has not ended
  // as a line of its own.
  void flush();

 private:
  // Writes each line that has ended; with `all`, also those whose line feed
  // may still turn out to be the echoed value's.
  void write_ended_lines(bool all);
  void write_line(std::string_view line) const;
  // The line that has not ended yet: at most ERROR_LINE_MOST bytes, and a
  // carriage return that may still be followed by its line feed; or lines
  // held back while they may end inside the echoed value.
  std::string pending_;
  std::string echoed_;
  bool echo_ends_lines_ = false;  // the echoed value holds a line feed
};

// Makes sure that the drain thread runs. Throws std::system_error when it
// cannot be started.
void start_error_drain();

// Hands the read end of a command's standard error to the drain thread,
// which writes what comes there until the pipe's end, then closes it, with
// `echoed` shown as ErrorLines shows it. A line that came in part before is
// not carried over: flush it first. `fd` is left as it was when this throws
// (std::bad_alloc).
void drain_to_end(Fd&& fd, const std::string& echoed = {});

}  // namespace quorbel
