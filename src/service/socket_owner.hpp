// The account that owns the socket at the other end of a TCP connection on
// 127.0.0.1, found by the connection's four ends: through the kernel's socket
// diagnostics over netlink, or in /proc/net/tcp and /proc/net/tcp6 where
// netlink is refused. The look-up never guesses: a socket it cannot tell for
// sure has no owner. It walks every TCP socket of the computer, which other
// accounts can make many of, so it runs where nothing waits for it: never on
// a loop that serves connections.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "service/peer_facts.hpp"

namespace quorbel {

// Where owners are looked up.
enum class OwnerSource {
  NETLINK,  // NETLINK_SOCK_DIAG
  PROC,     // /proc/net/tcp and /proc/net/tcp6
  NOTHING,  // neither answers: no connection can be attributed
};

// The tables read where netlink is refused.
std::vector<std::string> tcp_tables();

// Tries both, netlink first.
OwnerSource owner_source();

// The ends of the connected TCP socket `fd` as it sees them, its remote end as
// client_* and its local end as agent_*; none when it is not connected (any
// more) or not TCP over IPv4.
std::optional<ConnectionEnds> connection_ends(int fd);

// Look-ups from one thread at a time: one netlink socket, not to be shared.
class SocketOwners {
 public:
  explicit SocketOwners(OwnerSource source, std::vector<std::string> tables = tcp_tables());
  ~SocketOwners();
  SocketOwners(const SocketOwners&) = delete;
  SocketOwners& operator=(const SocketOwners&) = delete;

  // The uid that owns the socket whose local end is `ends`' client_* and
  // whose remote end is its agent_*: every such socket of the computer is
  // found, of IPv4 and IPv6 (connected to an IPv4-mapped address), bound to
  // a device or not, and owner_among tells; `own_inode` is the asking side's
  // own socket, which never counts. Blocks while the kernel walks its sockets
  // or the tables are read.
  std::optional<uid_t> owner(const ConnectionEnds& ends, ino_t own_inode);

 private:
  bool dump(int family, const ConnectionEnds& ends, std::vector<SocketFacts>& found);
  bool read_tables(const ConnectionEnds& ends, std::vector<SocketFacts>& found);
  void reopen();

  OwnerSource source_;
  std::vector<std::string> tables_;
  int netlink_ = -1;
  std::uint32_t sequence_ = 0;
  std::vector<std::byte> buffer_;
};

// The uid that owns the one socket whose local end is `ends`' client_* and
// whose remote end is its agent_*, looked up from the calling thread; none
// when it cannot be told.
std::optional<uid_t> connected_socket_owner(const ConnectionEnds& ends);

}  // namespace quorbel
