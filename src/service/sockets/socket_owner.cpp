#include "service/sockets/socket_owner.hpp"

#include <fcntl.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <optional>
#include <span>

#include "service/sockets/tcp_table.hpp"

namespace quorbel {

namespace {

using Clock = std::chrono::steady_clock;

// The kernel answers a dump as it is read; this bounds the wait for each
// part of it should it not.
constexpr auto ANSWER_LIMIT = std::chrono::seconds(1);
// The most a netlink datagram of a dump holds.
constexpr std::size_t DATAGRAM_LIMIT = 32768;

int open_netlink() {
  return socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, NETLINK_SOCK_DIAG);
}

bool send_request(int fd, const sock_diag::Request& request) {
  ssize_t sent;
  do {
    sent = send(fd, &request, sizeof request, 0);
  } while (sent < 0 && errno == EINTR);
  return sent == sizeof request;
}

// The next datagram on `fd`, waited for until `deadline`, into `buffer`;
// none when it failed (ENOBUFS: answers were lost), was cut short or did not
// come in time.
std::optional<std::span<const std::byte>> receive(int fd, std::vector<std::byte>& buffer,
                                                  Clock::time_point deadline) {
  buffer.resize(DATAGRAM_LIMIT);
  for (;;) {
    const ssize_t got = recv(fd, buffer.data(), buffer.size(), MSG_DONTWAIT | MSG_TRUNC);
    if (got >= 0) {
      if (static_cast<std::size_t>(got) > buffer.size()) return std::nullopt;
      return std::span<const std::byte>(buffer.data(), static_cast<std::size_t>(got));
    }
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) return std::nullopt;
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return std::nullopt;
    pollfd ready{fd, POLLIN, 0};
    poll(&ready, 1, static_cast<int>(left));
  }
}

// Reads the answers to the dump numbered `sequence` until its end; false when
// it failed, was cut short or did not end in time.
bool read_answers(int fd, std::uint32_t sequence, std::vector<std::byte>& buffer,
                  std::vector<SocketFacts>& found) {
  for (;;) {
    const auto datagram = receive(fd, buffer, Clock::now() + ANSWER_LIMIT);
    if (!datagram) return false;
    const auto answer = sock_diag::read_dump(*datagram, sequence, found);
    if (answer.kind == sock_diag::Answer::DONE) return true;
    if (answer.kind == sock_diag::Answer::FAILED) return false;
  }
}

}  // namespace

OwnerSource owner_source() {
  const int fd = open_netlink();
  if (fd >= 0) {
    std::vector<std::byte> buffer;
    std::vector<SocketFacts> found;
    const bool answered =
        send_request(fd, sock_diag::probe_request(1)) && read_answers(fd, 1, buffer, found);
    close(fd);
    if (answered) return OwnerSource::NETLINK;
  }
  std::string text;
  if (read_tcp_table(tcp_tables().front(), text) && !text.empty()) return OwnerSource::PROC;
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

SocketOwners::SocketOwners(OwnerSource source, std::vector<std::string> tables)
    : source_(source), tables_(std::move(tables)), loopback_device_(if_nametoindex("lo")) {
  if (loopback_device_ == 0) loopback_device_ = 1;  // the loopback device is the first
  if (source_ == OwnerSource::NETLINK) netlink_ = open_netlink();
}

SocketOwners::~SocketOwners() {
  if (netlink_ >= 0) close(netlink_);
}

void SocketOwners::reopen() {
  if (netlink_ >= 0) close(netlink_);
  netlink_ = open_netlink();
}

bool SocketOwners::ask_one(const sock_diag::Request& request, std::vector<SocketFacts>& found,
                           int& error) {
  error = EIO;
  if (netlink_ < 0) reopen();
  if (netlink_ >= 0 && send_request(netlink_, request)) {
    const auto deadline = Clock::now() + ANSWER_LIMIT;
    while (const auto datagram = receive(netlink_, buffer_, deadline)) {
      const auto answer = sock_diag::read_exact(*datagram, request.header.nlmsg_seq, found);
      if (answer.kind == sock_diag::ExactAnswer::SOCKET) return true;
      if (answer.kind == sock_diag::ExactAnswer::FAILED) {
        error = answer.error;
        return false;
      }
      // An earlier request's answer: read on.
    }
  }
  // Lost, cut short or late: answers may still come; a fresh socket holds
  // none of them.
  reopen();
  return false;
}

SocketOwners::Exact SocketOwners::ask_exact(OwnerQuestion& question) {
  std::vector<SocketFacts> unbound;
  std::vector<SocketFacts> on_loopback;
  int error = 0;
  if (!ask_one(sock_diag::exact_request(question.ends, 0, ++sequence_), unbound, error) &&
      error != ENOENT) {
    return Exact::FAILED;
  }
  if (!ask_one(sock_diag::exact_request(question.ends, loopback_device_, ++sequence_), on_loopback,
               error) &&
      error != ENOENT) {
    return Exact::FAILED;
  }
  // The look-up for the loopback device finds an unbound socket too: when it
  // found another one, that is bound to a device.
  if (!on_loopback.empty() &&
      (unbound.empty() || on_loopback.front().inode != unbound.front().inode)) {
    return Exact::NEEDS_DUMP;
  }
  question.owner = owner_among(unbound, question.ends, question.own_inode);
  return Exact::ANSWERED;
}

bool SocketOwners::dump(int family, std::uint16_t local_port, std::uint16_t remote_port,
                        std::vector<SocketFacts>& found) {
  if (netlink_ < 0) reopen();
  if (netlink_ < 0) return false;
  const std::uint32_t sequence = ++sequence_;
  const auto request =
      sock_diag::dump_request(family, local_port, remote_port, after_handshake_states(), sequence);
  if (send_request(netlink_, request) && read_answers(netlink_, sequence, buffer_, found)) {
    return true;
  }
  // A dump that failed half-way may still hold the socket: the next request
  // starts on a fresh socket.
  reopen();
  return false;
}

bool SocketOwners::read_tables(std::span<OwnerQuestion*> questions) {
  std::vector<std::uint16_t> ports;
  for (const auto* question : questions) {
    if (std::find(ports.begin(), ports.end(), question->ends.agent_port) == ports.end()) {
      ports.push_back(question->ends.agent_port);
    }
  }
  std::vector<SocketFacts> found;
  std::string text;
  bool any = false;
  for (const auto& table : tables_) {
    if (!read_tcp_table(table, text)) continue;
    any = true;
    for (const std::uint16_t port : ports) sockets_in_table(text, port, found);
  }
  if (!any) return false;
  for (auto* question : questions) {
    question->owner = owner_among(found, question->ends, question->own_inode);
  }
  return true;
}

void SocketOwners::answer(std::span<OwnerQuestion> questions) {
  for (auto& question : questions) question.owner.reset();
  if (source_ == OwnerSource::NOTHING) return;
  std::vector<OwnerQuestion*> to_dump;
  std::vector<OwnerQuestion*> to_read;
  for (auto& question : questions) {
    if (source_ != OwnerSource::NETLINK) {
      to_read.push_back(&question);
      continue;
    }
    switch (ask_exact(question)) {
      case Exact::ANSWERED:
        break;
      case Exact::NEEDS_DUMP:
        to_dump.push_back(&question);
        break;
      case Exact::FAILED:
        to_read.push_back(&question);  // the tables tell the same, more slowly
        break;
    }
  }
  if (!to_dump.empty()) {
    // One dump for all: by both ports when it is for one question, else by
    // the remote port that they share, else every socket after the handshake.
    const ConnectionEnds& first = to_dump.front()->ends;
    std::uint16_t local_port = to_dump.size() == 1 ? first.client_port : 0;
    std::uint16_t remote_port = first.agent_port;
    for (const auto* question : to_dump) {
      if (question->ends.agent_port != remote_port) remote_port = 0;
    }
    std::vector<SocketFacts> found;
    if (dump(AF_INET, local_port, remote_port, found) &&
        dump(AF_INET6, local_port, remote_port, found)) {
      for (auto* question : to_dump) {
        question->owner = owner_among(found, question->ends, question->own_inode);
      }
    } else {
      to_read.insert(to_read.end(), to_dump.begin(), to_dump.end());
    }
  }
  if (!to_read.empty()) read_tables(to_read);
}

std::optional<uid_t> SocketOwners::owner(const ConnectionEnds& ends, ino_t own_inode) {
  OwnerQuestion question{ends, own_inode, std::nullopt};
  answer(std::span(&question, 1));
  return question.owner;
}

}  // namespace quorbel
