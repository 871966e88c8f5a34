#include "tooling/commands/bounded_read.hpp"

#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace quorbel {

namespace {

using Clock = std::chrono::steady_clock;

// Milliseconds until `deadline` for poll, at most a minute, or -1 (no limit)
// without one.
int poll_timeout(const std::optional<Clock::time_point>& deadline) {
  if (!deadline) return -1;
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - Clock::now());
  return static_cast<int>(std::clamp<std::chrono::milliseconds::rep>(left.count(), 0, 60'000));
}

enum class Wait { SOME, DEADLINE, FAILED };

// One poll of the descriptors, unless the deadline has passed; again when a
// signal interrupts it. SOME: poll returned, with events or at its timeout;
// FAILED: `error` holds poll's errno.
Wait poll_once(pollfd* watched, nfds_t count, const std::optional<Clock::time_point>& deadline,
               int& error) {
  for (;;) {
    if (deadline && Clock::now() >= *deadline) return Wait::DEADLINE;
    if (poll(watched, count, poll_timeout(deadline)) >= 0) return Wait::SOME;
    if (errno != EINTR) {
      error = errno;
      return Wait::FAILED;
    }
  }
}

}  // namespace

ReadEnd bounded_read(int fd, std::string& text, const ReadBounds& bounds) {
  // What a pipe holds at once.
  constexpr std::size_t CHUNK = 65536;
  const std::size_t most = bounds.most;
  pollfd watched[3] = {{fd, POLLIN, 0}, {bounds.wake_fd, POLLIN, 0}, {bounds.side_fd, POLLIN, 0}};
  for (;;) {
    int error = 0;
    switch (poll_once(watched, 3, bounds.deadline, error)) {
      case Wait::SOME:
        break;
      case Wait::DEADLINE:
        return {ReadStop::DEADLINE};
      case Wait::FAILED:
        return {ReadStop::FAILED, error, "poll"};
    }
    if (watched[1].revents != 0) return {ReadStop::WOKEN};
    if (watched[2].revents != 0 && !bounds.read_side(watched[2].fd)) {
      watched[2].fd = -1;  // left out of the wait from now on
    }
    if (watched[0].revents == 0) continue;
    // Read straight into the text, as much as the pipe holds (its end when
    // it holds nothing); one byte past `most` tells that more came. Sized
    // to what came, a short output makes no large allocation, which glibc
    // would hand back to the system and ask for again at every command.
    const std::size_t had = text.size();
    int waiting = 0;
    if (ioctl(fd, FIONREAD, &waiting) != 0 || waiting <= 0) waiting = 1;
    const std::size_t left = most - had;
    const std::size_t room =
        std::min({static_cast<std::size_t>(waiting), CHUNK, left < CHUNK ? left + 1 : CHUNK});
    text.resize(had + room);
    const ssize_t got = read(fd, text.data() + had, room);
    error = errno;
    text.resize(had + (got > 0 ? static_cast<std::size_t>(got) : 0));
    if (got == 0) return {ReadStop::END};
    if (got < 0) {
      if (error == EINTR || error == EAGAIN) continue;
      return {ReadStop::FAILED, error, "read"};
    }
    if (text.size() > most) {
      text.resize(most);
      return {ReadStop::TOO_LONG};
    }
    if (bounds.complete && bounds.complete(text)) return {ReadStop::END};
  }
}

bool wait_for(int fd, short events, Clock::time_point deadline) {
  pollfd watched{fd, events, 0};
  int error = 0;
  for (;;) {
    if (poll_once(&watched, 1, deadline, error) != Wait::SOME) return false;
    if (watched.revents != 0) return true;
  }
}

}  // namespace quorbel
