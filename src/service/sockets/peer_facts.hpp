// What the kernel tells of the sockets at the other end of a connection on
// 127.0.0.1, and when that tells whose the connection is. A connection's
// client socket has the client's address and port as its local end and the
// agent's as its remote end.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <span>

namespace quorbel {

// The four ends of a TCP connection over IPv4, in network byte order, as
// getpeername and getsockname give them on the agent's side. The socket
// sought has client_* as its local end and agent_* as its remote end.
struct ConnectionEnds {
  std::uint32_t client_address = 0;
  std::uint16_t client_port = 0;
  std::uint32_t agent_address = 0;
  std::uint16_t agent_port = 0;
  bool operator==(const ConnectionEnds&) const = default;
};

// One socket as the kernel reports it: its own ends (local as client_*,
// remote as agent_*; an IPv6 socket connected to an IPv4 address, such as
// ::ffff:127.0.0.1, by the IPv4 addresses it stands for), its TCP state, its
// owner's uid and its inode.
struct SocketFacts {
  ConnectionEnds ends;
  unsigned state = 0;  // TCP_ESTABLISHED, TCP_LISTEN, ... (netinet/tcp.h)
  uid_t uid = 0;
  ino_t inode = 0;
};

// Whether a socket in TCP state `state` has finished its handshake and is
// still open on its program's side: ESTABLISHED, FIN_WAIT1, FIN_WAIT2,
// CLOSE_WAIT, CLOSING and LAST_ACK. A socket that still sends its SYN, a
// listener, and sockets that no program holds (TIME_WAIT, CLOSE) are not.
bool after_handshake(unsigned state);

// The states of after_handshake as a mask of 1 << state, as the kernel's
// socket diagnostics take them.
std::uint32_t after_handshake_states();

// Whether `facts` may be the client's socket of `asked`: exactly the ends
// asked, a state after the handshake, and an inode that is neither 0 (a
// socket that its program has closed, which the kernel reports with uid 0)
// nor `own_inode`, the accepted socket's own.
bool may_be_client(const SocketFacts& facts, const ConnectionEnds& asked, ino_t own_inode);

// The uid of the client's socket of `asked` among every socket the kernel
// holds with those ends, `found`: the uid of the sockets that may be the
// client's, when there is at least one and all of them have the same owner.
// None otherwise: the machine can hold more than one socket with the same
// ends (one bound to a device, one not), and then only their agreement
// tells whose the connection is.
std::optional<uid_t> owner_among(std::span<const SocketFacts> found, const ConnectionEnds& asked,
                                 ino_t own_inode);

}  // namespace quorbel
