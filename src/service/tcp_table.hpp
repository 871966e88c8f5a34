// The kernel's tables of TCP sockets, /proc/net/tcp and /proc/net/tcp6: who
// listens where, and as which account. Each row names a socket's local and
// remote address, its state, the uid of the account that made it and its
// inode (by which /proc/PID/fd names it).
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quorbel {

// The state column of a listening socket.
inline constexpr unsigned TCP_LISTEN = 0x0A;

struct TcpRow {
  // Addresses in network byte order, as IPv6; an IPv4 row's addresses are
  // IPv4-mapped (::ffff:a.b.c.d), so that 0.0.0.0 and :: stay apart.
  std::array<std::uint8_t, 16> local{};
  std::uint16_t local_port = 0;
  std::array<std::uint8_t, 16> remote{};
  std::uint16_t remote_port = 0;
  unsigned state = 0;
  unsigned long uid = 0;
  unsigned long inode = 0;
};

// One line of either table; none for the header and anything else that is
// not a row. The kernel writes each address as the hex of the 32-bit words
// as they lie in memory (127.0.0.1 is 0100007F on a little-endian machine)
// and each port as a plain hex number (8004 is 1F44).
std::optional<TcpRow> parse_tcp_row(std::string_view line);

// The listening socket that takes connections to 127.0.0.1:`port`, from the
// texts of both tables: one bound to 127.0.0.1 itself, else to 0.0.0.0, else
// an IPv6 one bound to ::ffff:127.0.0.1 or to :: (which takes IPv4 too).
std::optional<TcpRow> loopback_listener(std::string_view tcp, std::string_view tcp6,
                                        std::uint16_t port);

// The whole of the table at `path` (or of a file that stands for it), into
// `text`; false when it could not be read to its end.
bool read_tcp_table(const std::string& path, std::string& text);

// The same, read from this computer's tables now.
std::optional<TcpRow> find_loopback_listener(std::uint16_t port);

}  // namespace quorbel
