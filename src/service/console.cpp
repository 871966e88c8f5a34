#include "service/console.hpp"

#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <string>

namespace quorbel {

namespace {

std::mutex& console_mutex() {
  // Never destroyed: a thread may still print while the process ends.
  static auto* mutex = new std::mutex;
  return *mutex;
}

void write_line(int fd, std::string_view line) {
  std::string text(line);
  text += '\n';
  std::lock_guard lock(console_mutex());
  const char* data = text.data();
  std::size_t left = text.size();
  while (left > 0) {
    const ssize_t written = ::write(fd, data, left);
    if (written < 0) {
      if (errno == EINTR) continue;
      return;  // a closed console loses the line, nothing more
    }
    data += written;
    left -= static_cast<std::size_t>(written);
  }
}

}  // namespace

void say(std::string_view line) {
  write_line(STDOUT_FILENO, line);
}

void complain(std::string_view line) {
  write_line(STDERR_FILENO, line);
}

}  // namespace quorbel
