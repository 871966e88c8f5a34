// The kernel's tables of TCP sockets in /proc/net/tcp (IPv4) and
// /proc/net/tcp6 (IPv6, whose sockets connected to an IPv4 address are listed
// only there), read where the socket diagnostics over netlink are refused.
// Each row is a socket:
//
//   sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  timeout inode
//    0: 0100007F:1F44 00000000:0000 0A 00000000:00000000 00:00000000 00000000  1000        0 4242
//    ...
//
// An address is printed as the hex of the 32-bit value that holds it in
// network byte order, read as a number of this computer (127.0.0.1 is
// 0100007F on a little-endian one); a port as the hex of its number.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "service/peer_facts.hpp"

namespace quorbel {

// The socket of one row of either table, its local end as client_* and its
// remote end as agent_*, in network byte order; none for the header, a row it
// cannot read, and an IPv6 row whose addresses are not IPv4-mapped.
std::optional<SocketFacts> socket_facts_of_row(std::string_view row);

// Adds to `found` each socket of the table `text` whose remote port is
// `remote_port` (network byte order).
void sockets_in_table(std::string_view text, std::uint16_t remote_port,
                      std::vector<SocketFacts>& found);

}  // namespace quorbel
