// The kernel's tables of TCP sockets, /proc/net/tcp (IPv4) and /proc/net/tcp6
// (IPv6, whose sockets connected to an IPv4 address are listed only there):
// who listens where, and as which account, and the sockets at the other end
// of a connection where the socket diagnostics over netlink are refused. The
// one reader of both. Each row names a socket's local and remote address, its
// state, the uid of the account that made it and its inode (by which
// /proc/PID/fd names it):
//
//   sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  timeout inode
//    0: 0100007F:1F44 00000000:0000 0A 00000000:00000000 00:00000000 00000000  1000        0 4242
//    ...
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "service/sockets/peer_facts.hpp"

namespace quorbel {

struct TcpRow {
  // Addresses in network byte order, as IPv6; an IPv4 row's addresses are
  // IPv4-mapped (::ffff:a.b.c.d), so that 0.0.0.0 and :: stay apart.
  std::array<std::uint8_t, 16> local{};
  std::uint16_t local_port = 0;
  std::array<std::uint8_t, 16> remote{};
  std::uint16_t remote_port = 0;
  unsigned state = 0;  // TCP_ESTABLISHED, TCP_LISTEN, ... (netinet/tcp.h)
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

// This computer's tables: /proc/net/tcp, then /proc/net/tcp6.
std::vector<std::string> tcp_tables();

// The whole of the table at `path` (or of a file that stands for it), into
// `text`; false when it could not be read to its end.
bool read_tcp_table(const std::string& path, std::string& text);

// The same, read from this computer's tables now.
std::optional<TcpRow> find_loopback_listener(std::uint16_t port);

// The socket of one row of either table, its local end as client_* and its
// remote end as agent_*, in network byte order; none for the header, a row it
// cannot read, and an IPv6 row whose addresses are not IPv4-mapped.
std::optional<SocketFacts> socket_facts_of_row(std::string_view row);

// Adds to `found` each socket of the table `text` whose remote port is
// `remote_port` (network byte order).
void sockets_in_table(std::string_view text, std::uint16_t remote_port,
                      std::vector<SocketFacts>& found);

}  // namespace quorbel
