// Loopback sockets for the stand-in: listeners, non-blocking connections,
// and the announcement to the adb server.
#pragma once

#include <netinet/in.h>

#include <cstdint>
#include <optional>
#include <string>
#include <utility>

namespace quorbel::standin {

class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  ~Fd() { reset(); }
  Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  Fd& operator=(Fd&& other) noexcept {
    if (this != &other) {
      reset();
      fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
  }
  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }
  void reset();

 private:
  int fd_;
};

// The address 127.0.0.1:port.
sockaddr_in loopback(uint16_t port);

// A non-blocking listener on 127.0.0.1:port (0: any free port); throws
// std::runtime_error naming the port when it cannot listen.
Fd listen_loopback(uint16_t port);
uint16_t local_port(const Fd& socket);

// The console listener on `console_port` and the adb transport listener on
// the port after it; with no port, any free pair.
struct PortPair {
  Fd console;
  Fd transport;
  uint16_t console_port = 0;
};
PortPair listen_pair(std::optional<uint16_t> console_port);

// A non-blocking connection to 127.0.0.1:port under way; invalid when the
// connection failed at once.
Fd connect_loopback(uint16_t port);

// The connection's pending error (SO_ERROR) once it is writable: 0 when made.
int connect_result(const Fd& socket);

Fd accept_from(const Fd& listener);

// Tells the adb server on `server_port` that an emulator listens on
// `transport_port`, as an emulator does when it starts after the server.
// Returns a line for the log saying how it went.
std::string announce(uint16_t server_port, uint16_t transport_port);

}  // namespace quorbel::standin
