// The kernel's TCP tables as this computer writes them: rows pasted from
// /proc/net/tcp and /proc/net/tcp6 of a little-endian machine.
#include "service/sockets/tcp_table.hpp"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/tcp.h>

#include <bit>
#include <string>

namespace quorbel {
namespace {

// An address as the row parser gives it: IPv4 as ::ffff:a.b.c.d.
std::array<std::uint8_t, 16> address(const std::string& text) {
  // Zeroed first, so text that inet_pton refuses still gives defined bytes to compare.
  std::array<std::uint8_t, 16> bytes{};
  const std::string six = text.find(':') == std::string::npos ? "::ffff:" + text : text;
  // inet_pton returns 1 only when the text is a well-formed address. EXPECT and not ASSERT, since
  // a fatal assertion returns without a value and this function has to return one.
  EXPECT_EQ(inet_pton(AF_INET6, six.c_str(), bytes.data()), 1) << text;
  return bytes;
}

// Both headers serve twice: as lines that must not parse as rows, and as the first line of the
// whole tables below, where the search for a listener has to get past them.
constexpr const char* TCP_HEADER =
    "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  timeout "
    "inode                                                     ";
constexpr const char* TCP6_HEADER =
    "  sl  local_address                         remote_address                        st "
    "tx_queue rx_queue tr tm->when retrnsmt   uid  timeout inode";

TEST(TcpTable, RowsGiveAddressesPortsStateAccountAndInode) {
  // A big-endian kernel would print the same addresses with the bytes of each word the other way
  // round, so these pasted rows would stand for other addresses there.
  if constexpr (std::endian::native != std::endian::little) {
    GTEST_SKIP() << "the rows were written by a little-endian machine";
  }
  const struct {
    const char* what;
    const char* line;
    const char* local;
    std::uint16_t local_port;
    const char* remote;
    std::uint16_t remote_port;
    // The row has the state in hex but the uid and inode in decimal: 0A is 10, while 4242 is 4242.
    unsigned state;
    unsigned long uid;
    unsigned long inode;
  } cases[] = {
      {"a listener on 127.0.0.1:8004",
       "   0: 0100007F:1F44 00000000:0000 0A 00000000:00000000 00:00000000 00000000     0        "
       "0 24986 1 00000000137292f2 100 0 0 10 0                     ",
       "127.0.0.1", 8004, "0.0.0.0", 0, 0x0A, 0, 24986},
      {"a listener on every IPv4 address, of uid 4242",
       "   1: 00000000:13AD 00000000:0000 0A 00000000:00000000 00:00000000 00000000  4242        "
       "0 1091 1 00000000a46bc49d 100 0 0 10 0",
       "0.0.0.0", 5037, "0.0.0.0", 0, 0x0A, 4242, 1091},
      {"a client's connection to 8004",
       "   2: 0100007F:80B8 0100007F:1F44 01 00000000:00000000 00:00000000 00000000  1000        "
       "0 24990 2 0000000092a60b40 20 0 0 10 -1",
       "127.0.0.1", 32952, "127.0.0.1", 8004, 0x01, 1000, 24990},
      {"a LAN address (bytes not all alike)",
       "  13: 0B02A8C0:0016 2A02A8C0:C350 01 00000000:00000000 02:0009A1B2 00000000     0        "
       "0 7781 2 0000000000000000 20 4 29 10 -1",
       "192.168.2.11", 22, "192.168.2.42", 50000, 0x01, 0, 7781},
      {"an IPv6 listener on ::1",
       "   0: 00000000000000000000000001000000:13AF 00000000000000000000000000000000:0000 0A "
       "00000000:00000000 00:00000000 00000000     0        0 24989 1 0000000046f0b74a 100 0 0 "
       "10 0",
       "::1", 5039, "::", 0, 0x0A, 0, 24989},
      {"an IPv6 listener on ::",
       "   1: 00000000000000000000000000000000:13AD 00000000000000000000000000000000:0000 0A "
       "00000000:00000000 00:00000000 00000000  1000        0 24987 1 000000004a27d617 100 0 0 "
       "10 0",
       "::", 5037, "::", 0, 0x0A, 1000, 24987},
      {"an IPv6 listener on ::ffff:127.0.0.1",
       "   2: 0000000000000000FFFF00000100007F:13AE 00000000000000000000000000000000:0000 0A "
       "00000000:00000000 00:00000000 00000000     0        0 24988 1 0000000059ea559f 100 0 0 "
       "10 0",
       "127.0.0.1", 5038, "::", 0, 0x0A, 0, 24988},
      {"a global IPv6 address",
       "   3: B80D0120000000000000000001000000:01BB 00000000000000000000000000000000:0000 0A "
       "00000000:00000000 00:00000000 00000000    33        0 5150 1 0000000000000000 100 0 0 "
       "10 0",
       "2001:db8::1", 443, "::", 0, 0x0A, 33, 5150},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto row = parse_tcp_row(c.line);
    // The checks below dereference the row, so a line that fails to parse ends the test here.
    ASSERT_TRUE(row.has_value());
    EXPECT_EQ(row->local, address(c.local));
    EXPECT_EQ(row->local_port, c.local_port);
    EXPECT_EQ(row->remote, address(c.remote));
    EXPECT_EQ(row->remote_port, c.remote_port);
    EXPECT_EQ(row->state, c.state);
    EXPECT_EQ(row->uid, c.uid);
    EXPECT_EQ(row->inode, c.inode);
  }
}

// Most of these lines are a good row with one thing spoilt, so each shows a single check of the
// parser. The port 11F44 is 73540; cut to 16 bits it would pass for 8004, so it has to be refused
// and not shortened. No byte order matters here, as no address is compared, and the test runs on
// every machine.
TEST(TcpTable, WhatIsNoRowGivesNone) {
  const struct {
    const char* what;
    const char* line;
  } cases[] = {
      {"the IPv4 header", TCP_HEADER},
      {"the IPv6 header", TCP6_HEADER},
      {"an empty line", ""},
      {"a row cut before its inode",
       "   0: 0100007F:1F44 00000000:0000 0A 00000000:00000000 00:00000000 00000000     0        "
       "0"},
      {"a port of more than 16 bits",
       "   0: 0100007F:11F44 00000000:0000 0A 00000000:00000000 00:00000000 00000000     0        "
       "0 24986 1"},
      {"an address of seven digits",
       "   0: 100007F:1F44 00000000:0000 0A 00000000:00000000 00:00000000 00000000     0        "
       "0 24986 1"},
      {"an address that is not hex",
       "   0: 0100007G:1F44 00000000:0000 0A 00000000:00000000 00:00000000 00000000     0        "
       "0 24986 1"},
      {"an IPv4 and an IPv6 address in one row",
       "   0: 0100007F:1F44 00000000000000000000000000000000:0000 0A 00000000:00000000 "
       "00:00000000 00000000     0        0 24986 1"},
      {"a uid that is not a number",
       "   0: 0100007F:1F44 00000000:0000 0A 00000000:00000000 00:00000000 00000000  root        "
       "0 24986 1"},
      {"no slot number",
       "0100007F:1F44 00000000:0000 0A 00000000:00000000 00:00000000 00000000     0        "
       "0 24986 1 00000000137292f2 100 0 0 10 0"},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_tcp_row(c.line), std::nullopt) << c.what;
}

// /proc/net/tcp as the kernel writes it: 13AD is port 5037; state 0A listens,
// 01 is an established connection.
const std::string PROC_NET_TCP =
    std::string(TCP_HEADER) +
    "\n"
    "   0: 0100007F:1F44 00000000:0000 0A 00000000:00000000 00:00000000 00000000     0        0 "
    "111 1 0000000000000000 100 0 0 10 0\n"
    "   1: 0100007F:D2F0 0100007F:13AD 01 00000000:00000000 00:00000000 00000000  1000        0 "
    "222 1 0000000000000000 20 4 30 10 -1\n"
    "   2: 0100007F:13AD 00000000:0000 0A 00000000:00000000 00:00000000 00000000  1000        0 "
    "333 1 0000000000000000 100 0 0 10 0\n"
    // Another loopback address than 127.0.0.1 takes no connection to it.
    "   3: 0200007F:15B3 00000000:0000 0A 00000000:00000000 00:00000000 00000000  1000        0 "
    "444 1 0000000000000000 100 0 0 10 0\n"
    // Every IPv4 address, and 127.0.0.1 itself, on one port: 127.0.0.1 is the closer.
    "   4: 00000000:15B4 00000000:0000 0A 00000000:00000000 00:00000000 00000000  4242        0 "
    "555 1 0000000000000000 100 0 0 10 0\n"
    "   5: 0100007F:15B4 00000000:0000 0A 00000000:00000000 00:00000000 00000000  1000        0 "
    "666 1 0000000000000000 100 0 0 10 0\n"
    "   6: 00000000:15B5 00000000:0000 0A 00000000:00000000 00:00000000 00000000  4242        0 "
    "777 1 0000000000000000 100 0 0 10 0\n";

// Ports 15B5 and 15B3 also stand in the IPv4 table, so the two tables must be weighed together;
// 15B6 and 15B7 are found only here. Inodes differ from row to row in both tables, so an inode
// tells exactly which row was chosen.
const std::string PROC_NET_TCP6 =
    std::string(TCP6_HEADER) +
    "\n"
    // ::1 takes no IPv4 connection.
    "   0: 00000000000000000000000001000000:15B3 00000000000000000000000000000000:0000 0A "
    "00000000:00000000 00:00000000 00000000     0        0 888 1 0000000046f0b74a 100 0 0 10 0\n"
    // :: does, unless an IPv4 listener is closer.
    "   1: 00000000000000000000000000000000:15B5 00000000000000000000000000000000:0000 0A "
    "00000000:00000000 00:00000000 00000000     0        0 999 1 000000004a27d617 100 0 0 10 0\n"
    "   2: 00000000000000000000000000000000:15B6 00000000000000000000000000000000:0000 0A "
    "00000000:00000000 00:00000000 00000000  4242        0 1111 1 000000004a27d617 100 0 0 10 0\n"
    "   3: 0000000000000000FFFF00000100007F:15B7 00000000000000000000000000000000:0000 0A "
    "00000000:00000000 00:00000000 00000000  1000        0 2222 1 0000000059ea559f 100 0 0 10 0\n";

TEST(TcpTable, LoopbackListenerIsTheOneThatTakesConnectionsTo127001) {
  if constexpr (std::endian::native != std::endian::little) {
    GTEST_SKIP() << "the rows were written by a little-endian machine";
  }
  const struct {
    std::uint16_t port;
    // Empty when no listener is expected; the uid beside it is then not compared.
    std::optional<unsigned long> inode;
    unsigned long uid;
    const char* what;
  } cases[] = {
      {5037, 333, 1000, "bound to 127.0.0.1"},
      {8004, 111, 0, "bound to 127.0.0.1, of root"},
      {53936, std::nullopt, 0, "a connection's port, not a listener"},
      {5555, std::nullopt, 0, "nothing on the port"},
      {0x15B3, std::nullopt, 0, "only 127.0.0.2 and ::1 listen there"},
      {0x15B4, 666, 1000, "127.0.0.1 before 0.0.0.0"},
      {0x15B5, 777, 4242, "0.0.0.0 before ::"},
      {0x15B6, 1111, 4242, ":: alone"},
      {0x15B7, 2222, 1000, "::ffff:127.0.0.1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.what) + ", port " + std::to_string(c.port));
    const auto found = loopback_listener(PROC_NET_TCP, PROC_NET_TCP6, c.port);
    // Compares only whether there is a result, so past this line both optionals are filled or both
    // are empty, and the dereferences below hold.
    ASSERT_EQ(found.has_value(), c.inode.has_value());
    if (!found) continue;
    EXPECT_EQ(found->inode, *c.inode);
    EXPECT_EQ(found->uid, c.uid);
    // TCP_LISTEN is 10, the 0A of the rows.
    EXPECT_EQ(found->state, TCP_LISTEN);
  }
  // Texts without even a header line give no listener, the same answer as a table that has none on
  // the port.
  EXPECT_EQ(loopback_listener("", "", 5037), std::nullopt);
}

}  // namespace
}  // namespace quorbel
