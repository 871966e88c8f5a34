#include "service/listen_socket.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "config.hpp"

namespace quorbel {

namespace {

// How many connections the kernel queues before the server accepts them.
constexpr int BACKLOG = SOMAXCONN;

std::string cause_text(int cause) {
  if (cause == EADDRINUSE) {
    return "the address is in use (another Quorbel agent may already be running)";
  }
  return std::strerror(cause);
}

}  // namespace

std::string listen_address_text() {
  return std::string(config::LISTEN_ADDRESS) + ":" + std::to_string(config::LISTEN_PORT);
}

int open_listen_socket(std::string& error) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(config::LISTEN_PORT);
  const std::string host(config::LISTEN_ADDRESS);
  if (inet_pton(AF_INET, host.c_str(), &address.sin_addr) != 1) {
    error = "Cannot listen on " + listen_address_text() + ": not an IPv4 address";
    return -1;
  }

  const char* step = "socket";
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  int cause = errno;
  if (fd >= 0) {
    const int on = 1;
    step = "setsockopt SO_REUSEADDR";
    bool ok = setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) == 0;
    if (ok) {
      step = "bind";
      ok = bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    }
    if (ok) {
      step = "listen";
      ok = listen(fd, BACKLOG) == 0;
    }
    if (ok) return fd;
    cause = errno;
    close(fd);
  }
  error = "Cannot listen on " + listen_address_text() + ": " + cause_text(cause);
  if (cause != EADDRINUSE) error += std::string(" (") + step + ")";
  return -1;
}

}  // namespace quorbel
