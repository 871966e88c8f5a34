#include "service/http/listen_socket.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <systemd/sd-daemon.h>  // SD_LISTEN_FDS_START
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "config.hpp"
#include "service/base/accounts.hpp"
#include "service/sockets/port_holder.hpp"
#include "service/sockets/service_manager.hpp"

namespace quorbel {

namespace {

// How many connections the kernel queues before the server accepts them.
constexpr int BACKLOG = SOMAXCONN;

std::string cause_text(int cause) {
  if (cause == EADDRINUSE) {
    // Named by its account: on a computer shared by several people the
    // holder may well be another user's program, not an agent of this one.
    const uid_t self = getuid();
    return address_in_use_text(find_port_holder(config::LISTEN_PORT, self), self, login_name(self));
  }
  return std::strerror(cause);
}

bool agent_address(sockaddr_in& address) {
  address = sockaddr_in{};
  address.sin_family = AF_INET;
  address.sin_port = htons(config::LISTEN_PORT);
  const std::string host(config::LISTEN_ADDRESS);
  return inet_pton(AF_INET, host.c_str(), &address.sin_addr) == 1;
}

int socket_option(int fd, int name) {
  int value = -1;
  socklen_t size = sizeof value;
  if (getsockopt(fd, SOL_SOCKET, name, &value, &size) != 0) return -1;
  return value;
}

// "127.0.0.1:8005", "[::1]:8004", "a Unix socket path", or "" when the
// socket has no address the agent can name.
std::string local_address_text(int fd) {
  sockaddr_storage storage{};
  socklen_t size = sizeof storage;
  if (getsockname(fd, reinterpret_cast<sockaddr*>(&storage), &size) != 0) return {};
  char host[INET6_ADDRSTRLEN] = {};
  if (storage.ss_family == AF_INET) {
    const auto& in = reinterpret_cast<const sockaddr_in&>(storage);
    inet_ntop(AF_INET, &in.sin_addr, host, sizeof host);
    return std::string(host) + ":" + std::to_string(ntohs(in.sin_port));
  }
  if (storage.ss_family == AF_INET6) {
    const auto& in6 = reinterpret_cast<const sockaddr_in6&>(storage);
    inet_ntop(AF_INET6, &in6.sin6_addr, host, sizeof host);
    std::string text = "[";
    text += host;
    text += "]:" + std::to_string(ntohs(in6.sin6_port));
    return text;
  }
  return {};
}

// What the service manager handed over, in words: "a UDP socket on
// 127.0.0.1:8004", "a listening TCP socket on 127.0.0.1:8005", ...
std::string describe_handed(int fd) {
  struct stat status {};
  if (fstat(fd, &status) != 0) return std::string("a descriptor that is not open");
  if (!S_ISSOCK(status.st_mode)) return "a descriptor that is not a socket";
  const int domain = socket_option(fd, SO_DOMAIN);
  const int type = socket_option(fd, SO_TYPE);
  // The address that follows tells IPv4 from IPv6.
  std::string kind;
  if (domain == AF_INET || domain == AF_INET6) {
    kind = type == SOCK_STREAM ? "TCP" : type == SOCK_DGRAM ? "UDP (datagram)" : "non-stream IP";
  } else if (domain == AF_UNIX) {
    kind = type == SOCK_STREAM ? "Unix stream" : "Unix non-stream";
  } else {
    kind = "non-IP";
  }
  std::string text = socket_option(fd, SO_ACCEPTCONN) == 1 ? "a listening " : "a ";
  text += kind + " socket";
  const std::string address = local_address_text(fd);
  if (!address.empty()) text += " on " + address;
  return text;
}

// Whether `fd` is a listening TCP socket bound to exactly the agent's address.
bool is_agent_socket(int fd) {
  if (service_manager::is_socket_inet(fd, AF_INET, SOCK_STREAM, 1, config::LISTEN_PORT) <= 0)
    return false;
  sockaddr_in bound{};
  socklen_t size = sizeof bound;
  sockaddr_in wanted{};
  if (!agent_address(wanted)) return false;
  return getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &size) == 0 &&
         bound.sin_addr.s_addr == wanted.sin_addr.s_addr;
}

// The socket the service manager handed over, -1 with `error` set when it is
// not the one the agent serves on.
int take_handed_socket(int count, std::string& error) {
  const std::string wanted =
      "the agent serves on exactly one listening TCP socket on " + listen_address_text();
  if (count != 1) {
    for (int fd = SD_LISTEN_FDS_START; fd < SD_LISTEN_FDS_START + count; ++fd) close(fd);
    error = "Cannot take over the sockets from the service manager: it handed over " +
            std::to_string(count) + " sockets, and " + wanted;
    return -1;
  }
  const int fd = SD_LISTEN_FDS_START;
  if (is_agent_socket(fd)) return fd;
  error = "Cannot take over the socket from the service manager: it handed over " +
          describe_handed(fd) + ", and " + wanted;
  close(fd);
  return -1;
}

int make_own_socket(std::string& error) {
  sockaddr_in address{};
  if (!agent_address(address)) {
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

}  // namespace

std::string listen_address_text() {
  return std::string(config::LISTEN_ADDRESS) + ":" + std::to_string(config::LISTEN_PORT);
}

int open_listen_socket(std::string& error) {
  // The handed descriptors are made close-on-exec; the commands the agent
  // runs never see the hand-over's variables (command_environment).
  std::string why;
  const int handed = service_manager::listen_fds(why);
  if (handed < 0) {
    error = "Cannot take over the socket from the service manager: " + why;
    return -1;
  }
  if (handed > 0) return take_handed_socket(handed, error);
  return make_own_socket(error);
}

}  // namespace quorbel
