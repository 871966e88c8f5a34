#include "service/sockets/tcp_table.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/tcp.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <initializer_list>
#include <limits>
#include <string>
#include <vector>

namespace quorbel {

namespace {

using Address = std::array<std::uint8_t, 16>;

// A table that never ends (it is not the kernel's) is read this far at most.
constexpr std::size_t TABLE_LIMIT = std::size_t{256} << 20;

template <typename Number>
bool read_number(std::string_view text, int base, Number& value) {
  if (text.empty()) return false;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, base);
  return error == std::errc() && end == text.data() + text.size();
}

// The words of a line, split at blanks.
std::vector<std::string_view> words(std::string_view line) {
  std::vector<std::string_view> found;
  std::size_t at = 0;
  while (at < line.size()) {
    const std::size_t start = line.find_first_not_of(" \t\r", at);
    if (start == std::string_view::npos) break;
    const std::size_t end = std::min(line.find_first_of(" \t\r", start), line.size());
    found.push_back(line.substr(start, end - start));
    at = end;
  }
  return found;
}

// "0100007F:1F44" or 32 hex digits, a colon and the port. Each group of
// eight digits is a 32-bit word as it lies in memory, so its bytes in memory
// are the address's bytes in network order.
bool read_endpoint(std::string_view text, Address& address, std::uint16_t& port) {
  const std::size_t colon = text.find(':');
  if (colon == std::string_view::npos) return false;
  const std::string_view hex = text.substr(0, colon);
  unsigned value = 0;
  if (!read_number(text.substr(colon + 1), 16, value) || value > 0xFFFF) return false;
  port = static_cast<std::uint16_t>(value);
  if (hex.size() != 8 && hex.size() != 32) return false;
  address = Address{};
  // IPv4 goes into the last word of an IPv4-mapped address.
  std::size_t byte = 16 - hex.size() / 2;
  if (hex.size() == 8) address[10] = address[11] = 0xFF;
  for (std::size_t group = 0; group < hex.size(); group += 8, byte += 4) {
    std::uint32_t word = 0;
    if (!read_number(hex.substr(group, 8), 16, word)) return false;
    std::memcpy(address.data() + byte, &word, sizeof word);
  }
  return true;
}

bool same(const Address& address, std::initializer_list<std::uint8_t> bytes) {
  return std::equal(address.begin(), address.end(), bytes.begin(), bytes.end());
}

// How closely a listener bound to `address` takes connections to 127.0.0.1:
// 1 is bound to it (an IPv4 socket, or an IPv6 one on ::ffff:127.0.0.1), 2
// to any IPv4 address, 3 to any address (an IPv6 socket on :: takes IPv4
// too, unless it is IPv6-only, which the table does not show); 0 takes none.
int loopback_rank(const Address& address) {
  if (same(address, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF, 127, 0, 0, 1})) return 1;
  if (same(address, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF, 0, 0, 0, 0})) return 2;
  if (address == Address{}) return 3;
  return 0;
}

// An IPv4 address as the table's reader gives it (IPv4-mapped IPv6): its
// last four bytes, in network byte order.
bool ipv4_of(const std::array<std::uint8_t, 16>& mapped, std::uint32_t& address) {
  static constexpr std::array<std::uint8_t, 12> PREFIX = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
  if (!std::equal(PREFIX.begin(), PREFIX.end(), mapped.begin())) return false;
  std::memcpy(&address, mapped.data() + 12, sizeof address);
  return true;
}

}  // namespace

std::optional<TcpRow> parse_tcp_row(std::string_view line) {
  const auto fields = words(line);
  // sl local remote st tx:rx tr:when retrnsmt uid timeout inode ...
  if (fields.size() < 10 || fields[0].size() < 2 || fields[0].back() != ':') return std::nullopt;
  unsigned slot = 0;
  if (!read_number(fields[0].substr(0, fields[0].size() - 1), 10, slot)) return std::nullopt;
  TcpRow row;
  if (!read_endpoint(fields[1], row.local, row.local_port) ||
      !read_endpoint(fields[2], row.remote, row.remote_port) ||
      fields[1].size() != fields[2].size() || !read_number(fields[3], 16, row.state) ||
      !read_number(fields[7], 10, row.uid) || !read_number(fields[9], 10, row.inode)) {
    return std::nullopt;
  }
  return row;
}

std::optional<TcpRow> loopback_listener(std::string_view tcp, std::string_view tcp6,
                                        std::uint16_t port) {
  std::optional<TcpRow> best;
  int best_rank = 0;
  for (const std::string_view table : {tcp, tcp6}) {
    std::size_t at = 0;
    while (at < table.size()) {
      const std::size_t end = std::min(table.find('\n', at), table.size());
      const auto row = parse_tcp_row(table.substr(at, end - at));
      at = end + 1;
      if (!row || row->state != TCP_LISTEN || row->local_port != port) continue;
      const int rank = loopback_rank(row->local);
      if (rank != 0 && (best_rank == 0 || rank < best_rank)) {
        best = row;
        best_rank = rank;
      }
    }
  }
  return best;
}

bool read_tcp_table(const std::string& path, std::string& text) {
  text.clear();
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  std::array<char, 16384> chunk;
  bool read_all = false;
  while (text.size() < TABLE_LIMIT) {
    const ssize_t got = read(fd, chunk.data(), chunk.size());
    if (got > 0) {
      text.append(chunk.data(), static_cast<std::size_t>(got));
    } else if (got == 0) {
      read_all = true;
      break;
    } else if (errno != EINTR) {
      break;
    }
  }
  close(fd);
  return read_all;
}

std::vector<std::string> tcp_tables() {
  return {"/proc/net/tcp", "/proc/net/tcp6"};
}

std::optional<TcpRow> find_loopback_listener(std::uint16_t port) {
  const auto tables = tcp_tables();
  std::string tcp;
  std::string tcp6;
  read_tcp_table(tables[0], tcp);
  read_tcp_table(tables[1], tcp6);
  return loopback_listener(tcp, tcp6, port);
}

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
