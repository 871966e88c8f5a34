// The account that owns the other end of an accepted connection on
// 127.0.0.1: the client's socket, found by the connection's four ends through
// the kernel's socket diagnostics over netlink, or in /proc/net/tcp where
// netlink is refused. The look-up never guesses: a socket it cannot tell for
// sure has no owner.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <optional>

#include "service/http/peer_facts.hpp"

namespace quorbel {

// Where owners are looked up.
enum class OwnerSource {
  NETLINK,  // NETLINK_SOCK_DIAG
  PROC,     // /proc/net/tcp
  NOTHING,  // neither answers: no connection can be attributed
};

// Tries both at start-up, netlink first; call once, on one thread.
OwnerSource owner_source();

// The connection's ends as the accepted socket `fd` sees them; none when it
// is no longer connected or not TCP over IPv4.
std::optional<ConnectionEnds> connection_ends(int fd);

// Look-ups for one loop: its own netlink socket, not to be shared between
// threads.
class PeerOwners {
 public:
  explicit PeerOwners(OwnerSource source);
  ~PeerOwners();
  PeerOwners(const PeerOwners&) = delete;
  PeerOwners& operator=(const PeerOwners&) = delete;

  // The uid that owns the client's end of the accepted socket `fd`.
  std::optional<uid_t> owner(int fd);
  // The uid that owns the client's end of `ends`; `own_inode` is the
  // accepted socket's inode, which never counts as the client's.
  std::optional<uid_t> owner(const ConnectionEnds& ends, ino_t own_inode);

 private:
  std::optional<uid_t> ask_netlink(const ConnectionEnds& ends, ino_t own_inode);

  OwnerSource source_;
  int netlink_ = -1;
  std::uint32_t sequence_ = 0;
  bool unsettled_ = false;  // answers to earlier requests may wait on netlink_
};

}  // namespace quorbel
