// The kernel's table of TCP sockets over IPv4 in /proc/net/tcp, read where
// the socket diagnostics over netlink are refused. Each row is a socket:
//
//   sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  timeout inode
//    0: 0100007F:1F44 00000000:0000 0A 00000000:00000000 00:00000000 00000000  1000        0 4242
//    ...
//
// An address is printed as the hex of the 32-bit value that holds it in
// network byte order, read as a number of this computer (127.0.0.1 is
// 0100007F on a little-endian one); a port as the hex of its number.
#pragma once

#include <optional>
#include <string_view>

#include "service/http/peer_facts.hpp"

namespace quorbel {

// The socket of one row, its local end as client_* and its remote end as
// agent_*, in network byte order; none for the header or a row it cannot read.
std::optional<SocketFacts> socket_facts_of_row(std::string_view row);

// The uid of the client's socket of `asked` in the table `text`: the first
// row whose socket passes owner_from. None when no row does.
std::optional<uid_t> owner_in_tcp_table(std::string_view text, const ConnectionEnds& asked,
                                        ino_t own_inode);

}  // namespace quorbel
