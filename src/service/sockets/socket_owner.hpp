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
#include <span>
#include <string>
#include <vector>

#include "service/sockets/peer_facts.hpp"
#include "service/sockets/sock_diag.hpp"
#include "service/sockets/tcp_table.hpp"

namespace quorbel {

// Where owners are looked up.
enum class OwnerSource {
  NETLINK,  // NETLINK_SOCK_DIAG
  PROC,     // /proc/net/tcp and /proc/net/tcp6
  NOTHING,  // neither answers: no connection can be attributed
};

// Tries both, netlink first.
OwnerSource owner_source();

// The ends of the connected TCP socket `fd` as it sees them, its remote end as
// client_* and its local end as agent_*; none when it is not connected (any
// more) or not TCP over IPv4.
std::optional<ConnectionEnds> connection_ends(int fd);

// One socket whose owner is asked: the socket whose local end is `ends`'
// client_* and whose remote end is its agent_*. `own_inode` is the asking
// side's own socket, which never counts.
struct OwnerQuestion {
  ConnectionEnds ends;
  ino_t own_inode = 0;
  std::optional<uid_t> owner;  // the answer
};

// Look-ups from one thread at a time: one netlink socket, not to be shared.
//
// The kernel's exact look-up of a connection is cheap, but it finds one
// socket only, and passes over a socket bound to a device unless it is asked
// for that device: so each question is asked twice, for no device and for
// the loopback device. Where the two find different sockets, a socket bound
// to a device is among them, and a dump finds every socket with those ends,
// which must all be of one account. The dump walks every TCP socket of the
// computer (milliseconds where its table is large), so questions are
// answered in batches, one dump for all of them.
//
// A socket bound to a device that sits behind an unbound one with the same
// ends is not seen by the exact look-ups; it cannot be the peer of a
// connection that is still connected, which the frame checks once the
// answer has come: the kernel gives two sockets with the same ends a
// connection each only when the first one's has ended.
class SocketOwners {
 public:
  explicit SocketOwners(OwnerSource source, std::vector<std::string> tables = tcp_tables());
  ~SocketOwners();
  SocketOwners(const SocketOwners&) = delete;
  SocketOwners& operator=(const SocketOwners&) = delete;

  // Answers each question: of IPv4 sockets and IPv6 ones connected to an
  // IPv4-mapped address, bound to a device or not, only sockets after the
  // handshake count, and where several do, all must be of one account
  // (owner_among). Blocks while the kernel answers or the tables are read.
  void answer(std::span<OwnerQuestion> questions);

  // One question.
  std::optional<uid_t> owner(const ConnectionEnds& ends, ino_t own_inode);

 private:
  // What the two exact look-ups tell of one question.
  enum class Exact { ANSWERED, NEEDS_DUMP, FAILED };
  Exact ask_exact(OwnerQuestion& question);
  bool ask_one(const sock_diag::Request& request, std::vector<SocketFacts>& found, int& error);
  bool dump(int family, std::uint16_t local_port, std::uint16_t remote_port,
            std::vector<SocketFacts>& found);
  bool read_tables(std::span<OwnerQuestion*> questions);
  void reopen();

  OwnerSource source_;
  std::vector<std::string> tables_;
  unsigned loopback_device_;
  int netlink_ = -1;
  std::uint32_t sequence_ = 0;
  std::vector<std::byte> buffer_;
};

}  // namespace quorbel
