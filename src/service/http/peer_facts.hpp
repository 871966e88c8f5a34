// What the kernel tells of the socket at the other end of an accepted
// connection on 127.0.0.1, and when that tells whose it is. A connection's
// client socket has the client's address and port as its local end and the
// agent's as its remote end.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <optional>

namespace quorbel {

// The four ends of a TCP connection over IPv4, in network byte order, as
// getpeername and getsockname give them on the agent's side.
struct ConnectionEnds {
  std::uint32_t client_address = 0;
  std::uint16_t client_port = 0;
  std::uint32_t agent_address = 0;
  std::uint16_t agent_port = 0;
  bool operator==(const ConnectionEnds&) const = default;
};

// One socket as the kernel reports it: its own ends (local as client_*,
// remote as agent_*), its TCP state, its owner's uid and its inode.
struct SocketFacts {
  ConnectionEnds ends;
  unsigned state = 0;  // TCP_ESTABLISHED, TCP_LISTEN, ... (netinet/tcp.h)
  uid_t uid = 0;
  ino_t inode = 0;
};

// The uid of the client's socket when `facts` describe it: exactly the ends
// asked, a socket that is not listening (where nothing is connected, the
// kernel's look-up falls back to a listener on the client's address and
// port), and an inode that is neither 0 (a socket in TIME_WAIT or one that
// its program has closed, which the kernel reports with uid 0) nor
// `own_inode`, the accepted socket's own. None otherwise.
std::optional<uid_t> owner_from(const SocketFacts& facts, const ConnectionEnds& asked,
                                ino_t own_inode);

}  // namespace quorbel
