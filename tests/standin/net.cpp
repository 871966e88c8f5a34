#include "net.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <random>
#include <stdexcept>

#include "services.hpp"

namespace quorbel::standin {

sockaddr_in loopback(uint16_t port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return address;
}

// Leaves -1 behind, so that a second call, or the destructor afterwards, does not close a number
// the system has since given to another descriptor.
void Fd::reset() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

Fd listen_loopback(uint16_t port) {
  Fd socket_fd(socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
  if (!socket_fd) throw std::runtime_error(std::string("socket: ") + std::strerror(errno));
  const int on = 1;
  // Lets a new run bind the port while old connections on it are still in TIME_WAIT.
  setsockopt(socket_fd.get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  const sockaddr_in address = loopback(port);
  if (bind(socket_fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
      listen(socket_fd.get(), 16) != 0) {
    throw std::runtime_error("cannot listen on 127.0.0.1:" + std::to_string(port) + ": " +
                             std::strerror(errno));
  }
  return socket_fd;
}

uint16_t local_port(const Fd& socket_fd) {
  sockaddr_in address{};
  socklen_t length = sizeof address;
  // Tells which port the system chose after listening on port 0.
  getsockname(socket_fd.get(), reinterpret_cast<sockaddr*>(&address), &length);
  return ntohs(address.sin_port);
}

PortPair listen_pair(std::optional<uint16_t> console_port) {
  // A port that was asked for gets a single try: if either half cannot listen, the exception goes
  // to the caller.
  if (console_port) {
    PortPair pair;
    pair.console = listen_loopback(*console_port);
    pair.transport = listen_loopback(static_cast<uint16_t>(*console_port + 1));
    pair.console_port = *console_port;
    return pair;
  }
  // Pairs drawn at random above adb's scan range (5555-5585) and below the
  // system's ephemeral ports, where outgoing connections take ports of their
  // own: asking the system for a free port gives the same one again after a
  // failed try, and the port beside it is often a client's.
  std::string last_error;
  std::mt19937 random(std::random_device{}());
  std::uniform_int_distribution<int> pick(10000, 15999);
  for (int attempt = 0; attempt < 200; ++attempt) {
    // Doubling keeps the console port even, from 20000 to 31998, and the transport port odd: a
    // draw of 12345 gives 24690 and 24691.
    const auto console_port = static_cast<uint16_t>(2 * pick(random));
    try {
      PortPair pair;
      pair.console = listen_loopback(console_port);
      // If this throws, pair is destroyed and closes the console listener, so a failed try holds
      // no port.
      pair.transport = listen_loopback(static_cast<uint16_t>(console_port + 1));
      pair.console_port = console_port;
      return pair;
    } catch (const std::runtime_error& error) {
      last_error = error.what();
    }
  }
  throw std::runtime_error("found no free pair of ports: " + last_error);
}

Fd connect_loopback(uint16_t port) {
  Fd socket_fd(socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
  if (!socket_fd) return socket_fd;
  const sockaddr_in address = loopback(port);
  // EINPROGRESS means the connection is under way, not that it failed.
  if (connect(socket_fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 &&
      errno != EINPROGRESS) {
    socket_fd.reset();
  }
  return socket_fd;
}

int connect_result(const Fd& socket_fd) {
  int error = 0;
  socklen_t length = sizeof error;
  // Reading SO_ERROR also clears it, so the result has to be kept: a second call would not report
  // the same error again.
  if (getsockopt(socket_fd.get(), SOL_SOCKET, SO_ERROR, &error, &length) != 0) return errno;
  return error;
}

Fd accept_from(const Fd& listener) {
  // The flags are given again because on Linux an accepted socket does not inherit them from its
  // listener. With nobody waiting, the result is an invalid Fd.
  Fd connection(accept4(listener.get(), nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC));
  if (connection) {
    const int on = 1;
    // Sends small writes at once instead of holding them back to be joined with later ones.
    setsockopt(connection.get(), IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  }
  return connection;
}

std::string announce(uint16_t server_port, uint16_t transport_port) {
  const std::string where = "adb server on 127.0.0.1:" + std::to_string(server_port);
  Fd socket_fd(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!socket_fd) return std::string("cannot announce: socket: ") + std::strerror(errno);
  // Two seconds for each blocking call, not for the whole exchange. Set before connect, because on
  // Linux the send limit bounds that call too.
  timeval limit{2, 0};
  setsockopt(socket_fd.get(), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  setsockopt(socket_fd.get(), SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
  const sockaddr_in address = loopback(server_port);
  if (connect(socket_fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    return "no " + where + " to announce to (" + std::strerror(errno) + ")";
  }
  const std::string request = host_request("host:emulator:" + std::to_string(transport_port));
  // MSG_NOSIGNAL makes a connection closed by the server an error here instead of a SIGPIPE that
  // ends the process.
  if (send(socket_fd.get(), request.data(), request.size(), MSG_NOSIGNAL) !=
      static_cast<ssize_t>(request.size())) {
    return "cannot announce to the " + where + ": " + std::strerror(errno);
  }
  char answer[4];
  std::size_t got = 0;
  // TCP may deliver the answer in pieces, so this reads until there are four bytes, the server
  // closes, or a call fails or times out.
  while (got < sizeof answer) {
    const ssize_t n = recv(socket_fd.get(), answer + got, sizeof answer - got, 0);
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
  }
  // Debian's adb 29 connects to the device and closes without an answer.
  return "announced to the " + where +
         (got == 0 ? " (it answered nothing)" : ": it answered " + std::string(answer, got));
}

}  // namespace quorbel::standin
