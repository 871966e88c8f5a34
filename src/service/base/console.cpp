#include "service/base/console.hpp"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <mutex>
#include <string>

#include "service/base/utf8.hpp"

namespace quorbel {

namespace {

bool control_character(std::string_view character) {
  const auto first = static_cast<unsigned char>(character[0]);
  if (character.size() == 1) return (first < 0x20 && first != '\t') || first == 0x7F;
  // C1: U+0080 to U+009F
  return character.size() == 2 && first == 0xC2 && static_cast<unsigned char>(character[1]) < 0xA0;
}

void append_escaped(std::string& out, std::string_view bytes) {
  static constexpr char HEX[] = "0123456789ABCDEF";
  for (const char c : bytes) {
    const auto byte = static_cast<unsigned char>(c);
    out += "\\x";
    out += HEX[byte >> 4];
    out += HEX[byte & 0xF];
  }
}

std::mutex& console_mutex() {
  // Never destroyed: a thread may still print while the process ends.
  static auto* mutex = new std::mutex;
  return *mutex;
}

using Clock = std::chrono::steady_clock;

// When the line being written now began, in the clock's ticks; 0 while none
// is. Read without the lock, which the writer may hold for as long as the
// console does not take the line.
std::atomic<Clock::rep> line_began{0};

// Waits until `fd` takes more bytes; false when it never will.
bool wait_to_write(int fd) {
  pollfd watched{fd, POLLOUT, 0};
  for (;;) {
    const int ready = poll(&watched, 1, -1);
    if (ready > 0) return (watched.revents & POLLNVAL) == 0;
    if (ready < 0 && errno != EINTR) return false;
  }
}

void write_line(int fd, std::string_view line) {
  std::string text(line);
  text += '\n';
  std::lock_guard lock(console_mutex());
  line_began.store(std::max<Clock::rep>(Clock::now().time_since_epoch().count(), 1));
  const char* data = text.data();
  std::size_t left = text.size();
  while (left > 0) {
    const ssize_t written = ::write(fd, data, left);
    if (written < 0) {
      if (errno == EINTR) continue;
      // Another program made the console's open file non-blocking: the rest
      // of the line waits until the console takes more.
      if ((errno == EAGAIN || errno == EWOULDBLOCK) && wait_to_write(fd)) continue;
      break;  // a closed console loses the line, nothing more
    }
    data += written;
    left -= static_cast<std::size_t>(written);
  }
  line_began.store(0);
}

}  // namespace

std::string console_safe(std::string_view value) {
  std::string out;
  out.reserve(value.size());
  while (!value.empty()) {
    const Utf8Piece piece = utf8_piece(value);
    const std::string_view bytes = value.substr(0, piece.size);
    if (!piece.well_formed || control_character(bytes)) {
      append_escaped(out, bytes);
    } else {
      out.append(bytes);
    }
    value.remove_prefix(piece.size);
  }
  return out;
}

void say(std::string_view line) {
  write_line(STDOUT_FILENO, line);
}

void complain(std::string_view line) {
  write_line(STDERR_FILENO, line);
}

bool console_held(std::chrono::milliseconds at_least) {
  const Clock::rep began = line_began.load();
  return began != 0 && Clock::now() - Clock::time_point(Clock::duration(began)) >= at_least;
}

}  // namespace quorbel
