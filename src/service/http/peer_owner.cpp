#include "service/http/peer_owner.hpp"

#include <fcntl.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <span>
#include <string>

#include "service/http/proc_net_tcp.hpp"
#include "service/http/sock_diag.hpp"

namespace quorbel {

namespace {

using Clock = std::chrono::steady_clock;

constexpr const char* TCP_TABLE = "/proc/net/tcp";
// The kernel answers a diagnostics request before the request's send
// returns; this bounds the wait should it not.
constexpr auto ANSWER_LIMIT = std::chrono::milliseconds(100);

int open_netlink() {
  return socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, NETLINK_SOCK_DIAG);
}

sock_diag::Answer failed(int error) {
  sock_diag::Answer answer;
  answer.kind = sock_diag::Answer::FAILED;
  answer.error = error;
  return answer;
}

// Drops every datagram waiting on the socket: answers that came too late for
// an earlier request.
void drop_waiting(int fd) {
  std::array<std::byte, 64> scrap;  // the rest of a longer datagram is dropped with it
  for (;;) {
    if (recv(fd, scrap.data(), scrap.size(), MSG_DONTWAIT) >= 0) continue;
    if (errno != EINTR && errno != ENOBUFS) return;
  }
}

// Sends `request` and reads until its answer comes. `unsettled` says that
// answers to earlier requests may still wait on the socket (one came too
// late, or was lost): they are dropped first. It is cleared once the answer
// came, the one message the kernel sends to an exact request.
sock_diag::Answer ask(int fd, const sock_diag::Request& request, bool& unsettled) {
  if (unsettled) drop_waiting(fd);
  unsettled = true;
  ssize_t sent;
  do {
    sent = send(fd, &request, sizeof request, 0);
  } while (sent < 0 && errno == EINTR);
  if (sent < 0) return failed(errno);
  if (sent != sizeof request) return failed(EMSGSIZE);
  const std::uint32_t sequence = request.header.nlmsg_seq;
  const auto deadline = Clock::now() + ANSWER_LIMIT;
  alignas(nlmsghdr) std::array<std::byte, 8192> buffer;
  for (;;) {
    const ssize_t got = recv(fd, buffer.data(), buffer.size(), MSG_DONTWAIT);
    if (got >= 0) {
      const auto answer =
          sock_diag::read_answer(std::span(buffer.data(), static_cast<std::size_t>(got)), sequence);
      if (answer.kind != sock_diag::Answer::NONE) {
        unsettled = false;
        return answer;
      }
      continue;
    }
    if (errno == EINTR || errno == ENOBUFS) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) return failed(errno);
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return failed(ETIMEDOUT);
    pollfd ready{fd, POLLIN, 0};
    poll(&ready, 1, static_cast<int>(left));
  }
}

// The whole of /proc/net/tcp; empty when it cannot be read.
std::string read_tcp_table() {
  std::string text;
  const int fd = open(TCP_TABLE, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return text;
  std::array<char, 16384> chunk;
  for (;;) {
    const ssize_t got = read(fd, chunk.data(), chunk.size());
    if (got > 0) {
      text.append(chunk.data(), static_cast<std::size_t>(got));
    } else if (got == 0 || errno != EINTR) {
      break;
    }
  }
  close(fd);
  return text;
}

}  // namespace

OwnerSource owner_source() {
  const int fd = open_netlink();
  if (fd >= 0) {
    bool unsettled = false;
    const auto answer = ask(fd, sock_diag::probe_request(1), unsettled);
    close(fd);
    if (answer.kind == sock_diag::Answer::DONE) return OwnerSource::NETLINK;
  }
  if (!read_tcp_table().empty()) return OwnerSource::PROC;
  return OwnerSource::NOTHING;
}

std::optional<ConnectionEnds> connection_ends(int fd) {
  sockaddr_in peer{};
  sockaddr_in local{};
  socklen_t peer_size = sizeof peer;
  socklen_t local_size = sizeof local;
  if (getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &peer_size) != 0 ||
      getsockname(fd, reinterpret_cast<sockaddr*>(&local), &local_size) != 0) {
    return std::nullopt;
  }
  if (peer_size != sizeof peer || local_size != sizeof local || peer.sin_family != AF_INET ||
      local.sin_family != AF_INET) {
    return std::nullopt;
  }
  return ConnectionEnds{peer.sin_addr.s_addr, peer.sin_port, local.sin_addr.s_addr, local.sin_port};
}

PeerOwners::PeerOwners(OwnerSource source) : source_(source) {
  if (source_ == OwnerSource::NETLINK) netlink_ = open_netlink();
}

PeerOwners::~PeerOwners() {
  if (netlink_ >= 0) close(netlink_);
}

std::optional<uid_t> PeerOwners::owner(int fd) {
  const auto ends = connection_ends(fd);
  struct stat own {};
  if (!ends || fstat(fd, &own) != 0) return std::nullopt;
  return owner(*ends, own.st_ino);
}

std::optional<uid_t> PeerOwners::owner(const ConnectionEnds& ends, ino_t own_inode) {
  if (source_ == OwnerSource::NOTHING) return std::nullopt;
  if (netlink_ >= 0) {
    const auto answer = ask(netlink_, sock_diag::exact_request(ends, ++sequence_), unsettled_);
    if (answer.kind == sock_diag::Answer::SOCKET) return owner_from(answer.facts, ends, own_inode);
    if (answer.kind == sock_diag::Answer::FAILED && answer.error == ENOENT) return std::nullopt;
    // Any other failure: the table tells the same, more slowly.
  }
  return owner_in_tcp_table(read_tcp_table(), ends, own_inode);
}

}  // namespace quorbel
