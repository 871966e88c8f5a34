#include "service/proc_net_tcp.hpp"

#include <arpa/inet.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdint>

namespace quorbel {

namespace {

// The row's first `count` blank-separated fields; false when it has fewer.
template <std::size_t count>
bool split_fields(std::string_view row, std::array<std::string_view, count>& fields) {
  std::size_t at = 0;
  for (auto& field : fields) {
    at = row.find_first_not_of(' ', at);
    if (at == std::string_view::npos) return false;
    const std::size_t end = std::min(row.find(' ', at), row.size());
    field = row.substr(at, end - at);
    at = end;
  }
  return true;
}

template <typename Number>
bool read_number(std::string_view text, int base, Number& value) {
  if (text.empty()) return false;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, base);
  return error == std::errc() && end == text.data() + text.size();
}

// "0100007F:1F44": the address as printed and the port, in network byte order.
bool read_end(std::string_view text, std::uint32_t& address, std::uint16_t& port) {
  if (text.size() != 13 || text[8] != ':') return false;
  std::uint16_t port_number = 0;
  if (!read_number(text.substr(0, 8), 16, address)) return false;
  if (!read_number(text.substr(9), 16, port_number)) return false;
  port = htons(port_number);
  return true;
}

}  // namespace

std::optional<SocketFacts> socket_facts_of_row(std::string_view row) {
  // sl, local, remote, state, queues, timer, retransmits, uid, timeout, inode
  std::array<std::string_view, 10> fields;
  if (!split_fields(row, fields)) return std::nullopt;
  if (fields[0].size() < 2 || fields[0].back() != ':') return std::nullopt;
  SocketFacts facts;
  if (!read_end(fields[1], facts.ends.client_address, facts.ends.client_port) ||
      !read_end(fields[2], facts.ends.agent_address, facts.ends.agent_port)) {
    return std::nullopt;
  }
  if (fields[3].size() != 2 || !read_number(fields[3], 16, facts.state) ||
      !read_number(fields[7], 10, facts.uid) || !read_number(fields[9], 10, facts.inode)) {
    return std::nullopt;
  }
  return facts;
}

std::optional<uid_t> owner_in_tcp_table(std::string_view text, const ConnectionEnds& asked,
                                        ino_t own_inode) {
  while (!text.empty()) {
    const std::size_t end = std::min(text.find('\n'), text.size());
    if (const auto facts = socket_facts_of_row(text.substr(0, end))) {
      if (const auto owner = owner_from(*facts, asked, own_inode)) return owner;
    }
    text.remove_prefix(std::min(end + 1, text.size()));
  }
  return std::nullopt;
}

}  // namespace quorbel
