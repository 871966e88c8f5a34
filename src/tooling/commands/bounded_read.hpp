// Reading a descriptor within bounds: until its end, a deadline, a word from
// a wake descriptor, or a number of bytes, whichever comes first, with
// another descriptor read in the same wait when asked. The runner reads a
// command's output with it (beside the command's standard error), and the
// adb server's probe reads the server's answers.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <limits>
#include <optional>
#include <string>

namespace quorbel {

// Why a bounded read stopped.
enum class ReadStop {
  END,       // end of file, or the text is complete as `complete` judges it
  WOKEN,     // the wake descriptor became readable
  DEADLINE,  // the deadline passed first
  TOO_LONG,  // more than `most` bytes came: the text keeps the first `most`
  FAILED,    // poll or read failed
};

struct ReadEnd {
  ReadStop stop = ReadStop::END;
  int error = 0;               // FAILED: the call's errno
  const char* call = nullptr;  // FAILED: "poll" or "read"
};

struct ReadBounds {
  std::optional<std::chrono::steady_clock::time_point> deadline = {};  // none: no time limit
  std::size_t most = std::numeric_limits<std::size_t>::max();          // bytes the text may hold
  int wake_fd = -1;  // readable: the read stops (-1: none)
  // Asked after each read whether the text is all there is to read.
  std::function<bool(const std::string& text)> complete = {};
  // Read by `read_side` whenever readable (-1: none); `read_side` returns
  // false when that descriptor has ended, and it is left out of the wait
  // from then on.
  int side_fd = -1;
  std::function<bool(int fd)> read_side = {};
};

// Appends what `fd` gives to `text` until one of the bounds stops it. A read
// interrupted by a signal, or that finds nothing after all, is tried again.
ReadEnd bounded_read(int fd, std::string& text, const ReadBounds& bounds);

// Waits until `events` happen on `fd`: false when the deadline passed first
// or poll failed.
bool wait_for(int fd, short events, std::chrono::steady_clock::time_point deadline);

}  // namespace quorbel
