#include "service/proc_net_tcp.hpp"

#include <arpa/inet.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <limits>

#include "service/tcp_table.hpp"

namespace quorbel {

namespace {

// An IPv4 address as the table's reader gives it (IPv4-mapped IPv6): its
// last four bytes, in network byte order.
bool ipv4_of(const std::array<std::uint8_t, 16>& mapped, std::uint32_t& address) {
  static constexpr std::array<std::uint8_t, 12> PREFIX = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
  if (!std::equal(PREFIX.begin(), PREFIX.end(), mapped.begin())) return false;
  std::memcpy(&address, mapped.data() + 12, sizeof address);
  return true;
}

}  // namespace

std::optional<SocketFacts> socket_facts_of_row(std::string_view row) {
  const auto parsed = parse_tcp_row(row);
  SocketFacts facts;
  if (!parsed || !ipv4_of(parsed->local, facts.ends.client_address) ||
      !ipv4_of(parsed->remote, facts.ends.agent_address) ||
      parsed->uid > std::numeric_limits<uid_t>::max()) {
    return std::nullopt;
  }
  facts.ends.client_port = htons(parsed->local_port);
  facts.ends.agent_port = htons(parsed->remote_port);
  facts.state = parsed->state;
  facts.uid = static_cast<uid_t>(parsed->uid);
  facts.inode = static_cast<ino_t>(parsed->inode);
  return facts;
}

void sockets_in_table(std::string_view text, std::uint16_t remote_port,
                      std::vector<SocketFacts>& found) {
  while (!text.empty()) {
    const std::size_t end = std::min(text.find('\n'), text.size());
    if (const auto facts = socket_facts_of_row(text.substr(0, end))) {
      if (facts->ends.agent_port == remote_port) found.push_back(*facts);
    }
    text.remove_prefix(std::min(end + 1, text.size()));
  }
}

}  // namespace quorbel
