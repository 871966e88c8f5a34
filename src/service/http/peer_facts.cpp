#include "service/http/peer_facts.hpp"

#include <netinet/tcp.h>

namespace quorbel {

std::optional<uid_t> owner_from(const SocketFacts& facts, const ConnectionEnds& asked,
                                ino_t own_inode) {
  if (facts.ends != asked) return std::nullopt;
  if (facts.state == TCP_LISTEN) return std::nullopt;
  if (facts.inode == 0 || facts.inode == own_inode) return std::nullopt;
  return facts.uid;
}

}  // namespace quorbel
