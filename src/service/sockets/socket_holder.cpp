/*
 * Searches /proc process by process, comparing the link text of open descriptors with the wanted
 * inode's until one matches, the entries run out or the deadline passes.
 */
#include "service/sockets/socket_holder.hpp"

#include <dirent.h>
#include <unistd.h>

#include <string_view>

namespace quorbel {

std::string socket_holder(unsigned long inode, std::chrono::steady_clock::time_point deadline) {
  using Clock = std::chrono::steady_clock;
  const std::string wanted = "socket:[" + std::to_string(inode) + "]";
  DIR* processes = opendir("/proc");
  if (processes == nullptr) return {};
  std::string found;
  // The clock is asked now and then, not for every descriptor.
  unsigned looked = 0;
  // Process entries and descriptors share one count, so the clock is read at steps 64, 128 and so
  // on, and the search can run up to 63 steps past the deadline.
  const auto past_deadline = [&] { return ++looked % 64 == 0 && Clock::now() >= deadline; };
  bool in_time = Clock::now() < deadline;
  while (in_time) {
    dirent* process = readdir(processes);
    if (process == nullptr) break;
    if (past_deadline()) {
      in_time = false;
      break;
    }
    const std::string pid = process->d_name;
    if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
    const std::string fds_path = "/proc/" + pid + "/fd";
    DIR* fds = opendir(fds_path.c_str());
    if (fds == nullptr) continue;  // another user's process
    while (dirent* fd = readdir(fds)) {
      if (past_deadline()) {
        in_time = false;
        break;
      }
      // The longest wanted text is 29 characters (20 digits for a 64-bit inode), so a link cut at
      // 63 bytes cannot equal it.
      char target[64];
      const std::string link = fds_path + "/" + fd->d_name;
      const ssize_t length = readlink(link.c_str(), target, sizeof target - 1);
      if (length <= 0 || std::string_view(target, static_cast<std::size_t>(length)) != wanted) {
        continue;
      }
      char program[4096];
      const ssize_t size = readlink(("/proc/" + pid + "/exe").c_str(), program, sizeof program - 1);
      found = (size > 0 ? std::string(program, static_cast<std::size_t>(size)) : "a program") +
              " (pid " + pid + ")";
      break;
    }
    closedir(fds);
    if (!found.empty()) break;
  }
  closedir(processes);
  // in_time turns false only while nothing has been found, so a program once found is not dropped
  // here.
  return in_time ? found : std::string(HOLDER_NOT_IN_TIME);
}

}  // namespace quorbel
