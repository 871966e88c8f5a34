/*
 * Carries bytes between a socket and the event loop. watches() states what to poll for, on_event()
 * hands input to received(), and flush() sends from out_. A send that takes only part leaves the
 * rest in out_, which makes the next watches() ask for POLLOUT.
 */
#include "connection.hpp"

#include <poll.h>
#include <sys/socket.h>

#include <cerrno>

namespace quorbel::standin {

namespace {

// Beyond this much unsent, the peer's input waits.
constexpr std::size_t MAX_UNSENT = 4 * 1024 * 1024;

}  // namespace

bool would_block() {
  return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR;
}

void Connection::watches(std::vector<Watch>& out) {
  if (ended()) return;
  short events = closing_ || out_.size() > MAX_UNSENT ? 0 : POLLIN;
  if (!out_.empty()) events |= POLLOUT;
  out.push_back({socket_.get(), events, [this](short revents) { on_event(revents); }});
}

void Connection::reply(std::string_view bytes) {
  out_.append(bytes);
  flush();
}

void Connection::on_event(short revents) {
  if (revents & POLLOUT) flush();
  if (!(revents & (POLLIN | POLLHUP | POLLERR)) || closing_ || ended_) return;
  char buffer[65536];
  const ssize_t n = recv(socket_.get(), buffer, sizeof buffer, 0);
  if (n < 0 && would_block()) return;
  // 0 means the peer has finished sending. Setting closing_ rather than ended_ gives the bytes
  // still in out_ a chance to go out.
  if (n <= 0) {
    closing_ = true;
    return;
  }
  received(std::string_view(buffer, static_cast<std::size_t>(n)));
}

void Connection::flush() {
  while (!out_.empty() && !ended_) {
    const ssize_t n = send(socket_.get(), out_.data(), out_.size(), MSG_NOSIGNAL);
    if (n < 0) {
      if (!would_block()) ended_ = true;
      return;
    }
    out_.erase(0, static_cast<std::size_t>(n));
  }
}

}  // namespace quorbel::standin
