#include "service/sockets/peer_facts.hpp"

#include <netinet/tcp.h>

namespace quorbel {

bool after_handshake(unsigned state) {
  switch (state) {
    case TCP_ESTABLISHED:
    case TCP_FIN_WAIT1:
    case TCP_FIN_WAIT2:
    case TCP_CLOSE_WAIT:
    case TCP_CLOSING:
    case TCP_LAST_ACK:
      return true;
    default:
      return false;
  }
}

std::uint32_t after_handshake_states() {
  std::uint32_t mask = 0;
  for (unsigned state = 0; state < 32; ++state) {
    if (after_handshake(state)) mask |= std::uint32_t{1} << state;
  }
  return mask;
}

bool may_be_client(const SocketFacts& facts, const ConnectionEnds& asked, ino_t own_inode) {
  return facts.ends == asked && after_handshake(facts.state) && facts.inode != 0 &&
         facts.inode != own_inode;
}

std::optional<uid_t> owner_among(std::span<const SocketFacts> found, const ConnectionEnds& asked,
                                 ino_t own_inode) {
  std::optional<uid_t> owner;
  for (const SocketFacts& facts : found) {
    if (!may_be_client(facts, asked, own_inode)) continue;
    if (owner && *owner != facts.uid) return std::nullopt;
    owner = facts.uid;
  }
  return owner;
}

}  // namespace quorbel
