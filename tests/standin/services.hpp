// What a host asks of the device, and the device side's small formats: the
// names of the streams a host opens, shell protocol v2 packets, the
// connection banner, and the host requests an emulator sends its adb server.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

namespace quorbel::standin {

// "shell:CMD" (the old protocol: output only, no exit status) or
// "shell,v2,TERM=xterm,raw:CMD" (shell protocol v2).
struct ShellService {
  bool v2 = false;
  std::string command;
  bool operator==(const ShellService&) const = default;
};

// "tcp:PORT": a connection to the port on the device's loopback.
struct TcpService {
  uint16_t port = 0;
  bool operator==(const TcpService&) const = default;
};

struct UnknownService {
  std::string name;
  bool operator==(const UnknownService&) const = default;
};

using Service = std::variant<ShellService, TcpService, UnknownService>;

// The data of an OPEN message: the name, NUL-terminated or not.
Service parse_service(std::string_view data);

// Shell protocol v2: a one-byte id, a little-endian 32-bit length, the data.
enum class ShellId : uint8_t {
  STDIN = 0,
  STDOUT = 1,
  STDERR = 2,
  EXIT = 3,
  CLOSE_STDIN = 4,
  WINDOW_SIZE = 5,
};

std::string shell_packet(ShellId id, std::string_view data);
std::string exit_packet(int status);

class ShellPacketReader {
 public:
  void feed(std::string_view bytes) { buffer_.append(bytes); }
  // The next whole packet (id byte as sent, data), or nothing for now.
  std::optional<std::pair<uint8_t, std::string>> next();

 private:
  std::string buffer_;
};

// The CNXN data of a device that needs no authentication.
std::string connection_banner(std::string_view product, std::string_view model,
                              std::string_view device);

// A request to the adb server: four hex digits of length, then the text.
std::string host_request(std::string_view text);

}  // namespace quorbel::standin
