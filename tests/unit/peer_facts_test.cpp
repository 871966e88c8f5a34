// Telling whose program is at the other end of a connection, apart from any
// socket: which sockets the kernel reports may name the owner, the rows of
// /proc/net/tcp, the answers read off the socket diagnostics, and whom the
// agent serves.
#include "service/sockets/peer_facts.hpp"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/tcp.h>

#include <bit>
#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "service/http/own_account.hpp"
#include "service/sockets/sock_diag.hpp"
#include "service/sockets/tcp_table.hpp"

namespace quorbel {
namespace {

// The connection ends hold addresses and ports in network order, so ports need htons() beside
// this.
std::uint32_t address(const char* dotted) {
  return inet_addr(dotted);  // network byte order
}

// A client on 127.0.0.1:33252 connected to the agent on 127.0.0.1:8004.
const ConnectionEnds CLIENT = {address("127.0.0.1"), htons(33252), address("127.0.0.1"),
                               htons(8004)};

// Each case gives one socket and the account it should point to, or nothing when the socket must
// not count. States in which the client's program can still hold its end count, from ESTABLISHED
// to LAST_ACK; a SYN, a listener, a closed socket and TIME_WAIT do not.
TEST(MayBeClient, OnlyTheClientsOwnLiveSocketNamesTheOwner) {
  // Both ends of a loopback connection are sockets on the same computer, so the kernel reports
  // each of them. The agent's own end is the client's with the two halves swapped, and taking it
  // for the client would name the agent's account.
  const ConnectionEnds agent_side = {CLIENT.agent_address, CLIENT.agent_port, CLIENT.client_address,
                                     CLIENT.client_port};
  const ConnectionEnds other_port = {CLIENT.client_address, htons(33253), CLIENT.agent_address,
                                     CLIENT.agent_port};
  // The inode of the socket the agent accepted. The last case has the client's ends and a live
  // state, and is ruled out by this number alone.
  const ino_t accepted = 900;
  const struct {
    const char* what;
    SocketFacts facts;
    // An empty owner and owner 0 are different answers: 0 is root, a real account, while empty
    // means that the socket says nothing about the owner.
    std::optional<uid_t> owner;
  } cases[] = {
      {"the client's connected socket", {CLIENT, TCP_ESTABLISHED, 1000, 500}, 1000},
      {"a connected socket of root", {CLIENT, TCP_ESTABLISHED, 0, 500}, 0},
      {"a client that has sent its FIN", {CLIENT, TCP_FIN_WAIT1, 4242, 500}, 4242},
      {"a client whose FIN was acknowledged", {CLIENT, TCP_FIN_WAIT2, 4242, 500}, 4242},
      {"a client that the agent's side closed first", {CLIENT, TCP_CLOSE_WAIT, 4242, 500}, 4242},
      {"a client closing at the same time", {CLIENT, TCP_CLOSING, 4242, 500}, 4242},
      {"a client that closed after the agent", {CLIENT, TCP_LAST_ACK, 4242, 500}, 4242},
      {"a socket still sending its SYN", {CLIENT, TCP_SYN_SENT, 1000, 500}, {}},
      {"a socket in SYN_RECV", {CLIENT, TCP_SYN_RECV, 1000, 500}, {}},
      {"a closed socket", {CLIENT, TCP_CLOSE, 1000, 500}, {}},
      {"the agent's own end of the connection", {agent_side, TCP_ESTABLISHED, 0, 501}, {}},
      {"another connection of the client's address", {other_port, TCP_ESTABLISHED, 1000, 502}, {}},
      {"a listener on the client's address and port", {CLIENT, TCP_LISTEN, 0, 503}, {}},
      {"a socket in TIME_WAIT (uid 0, inode 0)", {CLIENT, TCP_TIME_WAIT, 0, 0}, {}},
      {"a socket its program closed (inode 0)", {CLIENT, TCP_FIN_WAIT2, 4242, 0}, {}},
      {"the accepted socket itself", {CLIENT, TCP_ESTABLISHED, 0, accepted}, {}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(may_be_client(c.facts, CLIENT, accepted), c.owner.has_value()) << c.what;
    // The same facts also go through the choice among several sockets, which must agree with the
    // single judgement when there is just one.
    const SocketFacts alone[] = {c.facts};
    EXPECT_EQ(owner_among(alone, CLIENT, accepted), c.owner) << c.what;
  }
}

// A socket bound to a device and one that is not can have the same ends at
// once: only when every live one is of the same account is that the owner.
TEST(OwnerAmong, SocketsWithTheSameEndsMustAgree) {
  // Each socket has its own inode and none has 900, the one passed as accepted below, so that rule
  // plays no part here. What differs is the account and the state.
  const SocketFacts owners_socket = {CLIENT, TCP_ESTABLISHED, 1000, 500};
  const SocketFacts owners_other = {CLIENT, TCP_CLOSE_WAIT, 1000, 501};
  const SocketFacts strangers_socket = {CLIENT, TCP_ESTABLISHED, 65534, 502};
  const SocketFacts owners_syn = {CLIENT, TCP_SYN_SENT, 1000, 503};
  const SocketFacts roots_socket = {CLIENT, TCP_ESTABLISHED, 0, 504};
  // Its uid is 0 although no account of root is involved. If it counted, it would disagree with
  // the owner's 1000 and leave the owner unknown; the last case expects 1000.
  const SocketFacts time_wait = {CLIENT, TCP_TIME_WAIT, 0, 0};
  // Sockets that do not count are left out before the accounts are compared. That is why a live
  // socket of 65534 beside a SYN of 1000 gives 65534, while two live sockets of different accounts
  // give no owner, whichever comes first.
  const struct {
    const char* what;
    std::vector<SocketFacts> found;
    std::optional<uid_t> owner;
  } cases[] = {
      {"no socket", {}, {}},
      {"the owner's socket alone", {owners_socket}, 1000},
      {"two sockets of the owner", {owners_socket, owners_other}, 1000},
      {"another account's live socket and the owner's SYN", {strangers_socket, owners_syn}, 65534},
      {"the owner's SYN alone", {owners_syn}, {}},
      {"the owner's and another account's, in either order", {owners_socket, strangers_socket}, {}},
      {"another account's and the owner's", {strangers_socket, owners_socket}, {}},
      {"the owner's and root's", {owners_socket, roots_socket}, {}},
      {"the owner's beside an old one in TIME_WAIT", {time_wait, owners_socket}, 1000},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(owner_among(c.found, CLIENT, 900), c.owner) << c.what;
  }
}

TEST(TcpTableRow, RowsAreReadWithTheirAddressesInNetworkOrder) {
  if constexpr (std::endian::native != std::endian::little) {
    GTEST_SKIP() << "the rows below were printed by a little-endian computer";
  }
  struct Case {
    const char* what;
    const char* row;
    ConnectionEnds ends;
    unsigned state;
    uid_t uid;
    ino_t inode;
  };
  // The ports are printed as plain hex numbers, 81E4 being 33252 and 1F44 being 8004, and have to
  // be turned into network order; the addresses already have it once read back as numbers. The
  // state is hex too: 0A is 10, TCP_LISTEN. The last row holds the largest 64-bit inode and a uid
  // above the signed 32-bit range, so narrower or signed types would show.
  const Case cases[] = {
      {"a connected client of uid 1000",
       "   7: 0100007F:81E4 0100007F:1F44 01 00000000:00000000 00:00000000 00000000  1000        0 "
       "469127 1 000000001c7e2a1a 20 0 0 11 -1                    ",
       CLIENT, TCP_ESTABLISHED, 1000, 469127},
      {"a socket in TIME_WAIT, with fewer columns",
       "   5: 0100007F:81E4 0100007F:1F44 06 00000000:00000000 03:00001387 00000000     0        0 "
       "0 3 000000007289e16e",
       CLIENT, TCP_TIME_WAIT, 0, 0},
      {"the agent's listener",
       "   0: 0100007F:1F44 00000000:0000 0A 00000000:00000000 00:00000000 00000000     0        0 "
       "469120 1 00000000fcdc71e7 100 0 0 10 0",
       {address("127.0.0.1"), htons(8004), 0, 0},
       TCP_LISTEN,
       0,
       469120},
      {"addresses other than the loopback, a high uid and inode",
       "  12: 0F02000A:0016 6401A8C0:D431 01 00000000:00000000 02:000A7F2D 00000000 4294967294 "
       "0 18446744073709551615 4 0000000000000000 20 4 30 10 -1",
       {address("10.0.2.15"), htons(22), address("192.168.1.100"), htons(54321)},
       TCP_ESTABLISHED,
       4294967294u,
       18446744073709551615ull},
  };
  for (const auto& c : cases) {
    // The first assertion stops the test, because the checks after it read the facts that a failed
    // parse would not have.
    const auto facts = socket_facts_of_row(c.row);
    ASSERT_TRUE(facts) << c.what;
    EXPECT_EQ(facts->ends, c.ends) << c.what;
    EXPECT_EQ(facts->state, c.state) << c.what;
    EXPECT_EQ(facts->uid, c.uid) << c.what;
    EXPECT_EQ(facts->inode, c.inode) << c.what;
  }
}

TEST(TcpTableRow, TheHeaderAndDamagedRowsAreNotRead) {
  // A row is read whole or not at all. The uid cases matter most: 4294967296 is 2^32 and would
  // become 0, root, if cut to 32 bits, and -1 would wrap to a huge uid if read as unsigned. The
  // short address has seven digits in place of eight, and the last row lacks the leading "7:", so
  // every column would be off by one.
  const struct {
    const char* what;
    const char* row;
  } cases[] = {
      {"the header",
       "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  "
       "timeout inode"},
      {"an empty line", ""},
      {"cut after the uid",
       "   7: 0100007F:81E4 0100007F:1F44 01 00000000:00000000 00:00000000 00000000  1000"},
      {"a short address",
       "   7: 100007F:81E4 0100007F:1F44 01 00000000:00000000 00:00000000 00000000  1000        0 "
       "469127 1"},
      {"an address that is not hex",
       "   7: 0100007G:81E4 0100007F:1F44 01 00000000:00000000 00:00000000 00000000  1000        0 "
       "469127 1"},
      {"a negative uid",
       "   7: 0100007F:81E4 0100007F:1F44 01 00000000:00000000 00:00000000 00000000 -1        0 "
       "469127 1"},
      {"a uid beyond 32 bits",
       "   7: 0100007F:81E4 0100007F:1F44 01 00000000:00000000 00:00000000 00000000 4294967296 0 "
       "469127 1"},
      {"no slot number",
       "0100007F:81E4 0100007F:1F44 01 00000000:00000000 00:00000000 00000000  1000        0 "
       "469127 1 0 20 0 0 11 -1"},
  };
  for (const auto& c : cases) {
    EXPECT_FALSE(socket_facts_of_row(c.row)) << c.what;
  }
}

// The whole way through the table is tested here: the text is split into rows, the rows become
// facts, and owner_among() picks the account as it does for answers from the socket diagnostics.
TEST(TcpTable, TheClientsRowIsFoundByBothEndsAndJudgedLikeAnyAnswer) {
  if constexpr (std::endian::native != std::endian::little) {
    GTEST_SKIP() << "the rows below were printed by a little-endian computer";
  }
  const std::string header =
      "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  timeout "
      "inode\n";
  // It sits on the client's address and port 81E4, but its far end is empty. Matching the local
  // end alone would name its uid 0 as the owner.
  const std::string listener_on_client_port =
      "   0: 0100007F:81E4 00000000:0000 0A 00000000:00000000 00:00000000 00000000     0        0 "
      "700 1 0000000000000000 100 0 0 10 0\n";
  // Its inode is 900, the accepted socket of the call below, and its ends are those of the client
  // swapped.
  const std::string agent_side =
      "   1: 0100007F:1F44 0100007F:81E4 01 00000000:00000000 00:00000000 00000000     0        0 "
      "900 1 0000000000000000 20 4 0 10 -1\n";
  const std::string time_wait =
      "   2: 0100007F:81E4 0100007F:1F44 06 00000000:00000000 03:00001387 00000000     0        0 "
      "0 3 0000000000000000\n";
  const std::string client =
      "   3: 0100007F:81E4 0100007F:1F44 01 00000000:00000000 00:00000000 00000000  4242        0 "
      "800 1 0000000000000000 20 4 0 10 -1\n";
  // Port 81E5 is 33253, one above the client's, so the row shares the agent's port and both
  // addresses but is another connection.
  const std::string other_client =
      "   4: 0100007F:81E5 0100007F:1F44 01 00000000:00000000 00:00000000 00000000  1000        0 "
      "801 1 0000000000000000 20 4 0 10 -1\n";
  const std::string client_of_ipv6 =
      "   5: 0000000000000000FFFF00000100007F:81E4 0000000000000000FFFF00000100007F:1F44 01 "
      "00000000:00000000 00:00000000 00000000  4242        0 802 1 0000000000000000 20 4 0 10 -1\n";
  // This is ::1, whose last word is the bytes 00 00 00 01. The ports equal the client's, yet it is
  // no IPv4 connection and must not be matched by its ports.
  const std::string ipv6_client =
      "   6: 00000000000000000000000001000000:81E4 00000000000000000000000001000000:1F44 01 "
      "00000000:00000000 00:00000000 00000000  1000        0 803 1 0000000000000000 20 4 0 10 -1\n";
  const struct {
    const char* what;
    std::string table;
    std::optional<uid_t> owner;
  } cases[] = {
      {"the client's row among others",
       header + listener_on_client_port + agent_side + client + other_client, 4242},
      {"the client's row, last and without a line feed",
       header + agent_side + client.substr(0, client.size() - 1), 4242},
      {"only the agent's side, a listener and another client",
       header + listener_on_client_port + agent_side + other_client,
       {}},
      {"only a socket in TIME_WAIT", header + agent_side + time_wait, {}},
      {"an IPv6 socket connected to ::ffff:127.0.0.1, in the table of IPv6",
       header + agent_side + client_of_ipv6, 4242},
      {"an IPv6 socket on ::1 with the same ports", header + ipv6_client, {}},
      {"an empty table", "", {}},
  };
  for (const auto& c : cases) {
    std::vector<SocketFacts> found;
    // The agent's port is passed in network order, as the connection ends hold it.
    sockets_in_table(c.table, CLIENT.agent_port, found);
    EXPECT_EQ(owner_among(found, CLIENT, 900), c.owner) << c.what;
  }
}

// One netlink message, padded to the next 4-byte boundary as the kernel sends it.
void append_message(std::vector<std::byte>& datagram, std::uint16_t type, std::uint32_t sequence,
                    const void* payload, std::size_t size, std::size_t claimed_extra = 0) {
  // Zeroed first, so the fields that are not set below hold no stray values.
  nlmsghdr header{};
  // The length covers header and payload but not the padding. With `claimed_extra` it promises
  // more bytes than are appended, which makes a message that runs past its datagram.
  header.nlmsg_len = static_cast<std::uint32_t>(NLMSG_HDRLEN + size + claimed_extra);
  header.nlmsg_type = type;
  header.nlmsg_seq = sequence;
  const auto* bytes = reinterpret_cast<const std::byte*>(&header);
  datagram.insert(datagram.end(), bytes, bytes + sizeof header);
  const auto* body = static_cast<const std::byte*>(payload);
  datagram.insert(datagram.end(), body, body + size);
  // Padding the whole datagram is enough to align the next message, because each earlier call left
  // the size at a multiple of four.
  datagram.resize(NLMSG_ALIGN(datagram.size()));
}

// Makes the client's connected socket as the kernel would report it, in either family; a test
// tells the sockets apart by their uid, since ends, state and inode are the same in all of them.
inet_diag_msg socket_message(std::uint8_t family, std::uint32_t uid) {
  inet_diag_msg message{};
  message.idiag_family = family;
  message.idiag_state = TCP_ESTABLISHED;
  if (family == AF_INET6) {
    // An IPv6 socket connected to ::ffff:127.0.0.1.
    message.id.idiag_src[2] = message.id.idiag_dst[2] = htonl(0xFFFF);
    // The IPv4 address goes into the last of the four words, behind the word that marks it as
    // mapped.
    message.id.idiag_src[3] = CLIENT.client_address;
    message.id.idiag_dst[3] = CLIENT.agent_address;
  } else {
    message.id.idiag_src[0] = CLIENT.client_address;
    message.id.idiag_dst[0] = CLIENT.agent_address;
  }
  // Ports are in network order both here and in the connection ends, so they are copied as they
  // are.
  message.id.idiag_sport = CLIENT.client_port;
  message.id.idiag_dport = CLIENT.agent_port;
  message.idiag_uid = uid;
  message.idiag_inode = 500;
  return message;
}

// The reader takes one datagram at a time and says whether to read on, to stop at the end of the
// dump, or to give up with an error. The sequence number ties an answer to its request, so
// messages left over from an earlier dump on the same socket must change nothing.
TEST(SockDiagDump, OnlyTheAnswersToTheDumpAskedCount) {
  constexpr std::uint32_t ASKED = 7;
  const inet_diag_msg ours = socket_message(AF_INET, 1000);
  const inet_diag_msg stale = socket_message(AF_INET, 4242);
  const inet_diag_msg mapped = socket_message(AF_INET6, 1001);
  inet_diag_msg ipv6 = socket_message(AF_INET6, 1002);
  ipv6.id.idiag_src[2] = ipv6.id.idiag_dst[2] = 0;  // ::127.0.0.1, not mapped
  nlmsgerr refused{};
  // Netlink carries errors as negative numbers; the answer is expected to give the positive
  // EINVAL.
  refused.error = -EINVAL;
  using Kind = sock_diag::Answer::Kind;
  struct Case {
    const char* what;
    std::vector<std::byte> datagram;
    Kind kind;
    int error;
    std::vector<uid_t> sockets;  // the uids of the sockets read, in order
  };
  std::vector<Case> cases;
  // Each message is a function that appends itself to the datagram. They are called from left to
  // right, so the order of the arguments is the order of the messages.
  const auto add = [&](const char* what, Kind kind, int error, std::vector<uid_t> sockets,
                       auto&&... messages) {
    Case c{what, {}, kind, error, std::move(sockets)};
    (messages(c.datagram), ...);
    cases.push_back(std::move(c));
  };
  const auto socket = [](std::uint32_t sequence, const inet_diag_msg& message) {
    // The message is copied into the function returned, which therefore does not depend on the
    // caller's variable when it runs later.
    return [=](std::vector<std::byte>& d) {
      append_message(d, SOCK_DIAG_BY_FAMILY, sequence, &message, sizeof message);
    };
  };
  const auto done = [](std::uint32_t sequence) {
    return [=](std::vector<std::byte>& d) {
      const int zero = 0;
      append_message(d, NLMSG_DONE, sequence, &zero, sizeof zero);
    };
  };
  add("two sockets, the dump goes on", Kind::MORE, 0, {1000, 1001}, socket(ASKED, ours),
      socket(ASKED, mapped));
  add("a socket and the end", Kind::DONE, 0, {1000}, socket(ASKED, ours), done(ASKED));
  // If the stale end counted, reading would stop before the socket of uid 1000; if the stale
  // socket counted, 4242 would be in the list.
  add("an earlier dump's socket and end before", Kind::DONE, 0, {1000}, socket(ASKED - 1, stale),
      done(ASKED - 1), socket(ASKED, ours), done(ASKED));
  add("an IPv6 socket on IPv6 addresses is passed by", Kind::DONE, 0, {}, socket(ASKED, ipv6),
      done(ASKED));
  add("the kernel's error", Kind::FAILED, EINVAL, {}, [&](std::vector<std::byte>& d) {
    append_message(d, NLMSG_ERROR, ASKED, &refused, sizeof refused);
  });
  // The error is skipped and the dump asked for has not ended, so reading has to go on.
  add("an earlier request's error", Kind::MORE, 0, {}, [&](std::vector<std::byte>& d) {
    append_message(d, NLMSG_ERROR, ASKED - 1, &refused, sizeof refused);
  });
  // The missing 8 bytes are the last two fields, uid and inode, so reading the message anyway
  // would take the owner from beyond its end.
  add("an answer too short to hold a socket", Kind::FAILED, EBADMSG, {},
      [&](std::vector<std::byte>& d) {
        append_message(d, SOCK_DIAG_BY_FAMILY, ASKED, &ours, sizeof ours - 8);
      });
  // The header claims 64 bytes more than the datagram holds.
  add("a message longer than the datagram", Kind::FAILED, EBADMSG, {},
      [&](std::vector<std::byte>& d) {
        append_message(d, SOCK_DIAG_BY_FAMILY, ASKED, &ours, sizeof ours, 64);
      });
  add("an empty datagram", Kind::MORE, 0, {});

  for (const auto& c : cases) {
    std::vector<SocketFacts> found;
    const auto answer = sock_diag::read_dump(c.datagram, ASKED, found);
    EXPECT_EQ(answer.kind, c.kind) << c.what;
    // After a failure the sockets read so far are not looked at; the test fixes only the error
    // number.
    if (c.kind == Kind::FAILED) {
      EXPECT_EQ(answer.error, c.error) << c.what;
      continue;
    }
    std::vector<uid_t> uids;
    for (const auto& facts : found) {
      // The uids are gathered in the order read, so the comparison below also notices a socket
      // that was read twice, lost or moved.
      uids.push_back(facts.uid);
      EXPECT_EQ(facts.ends, CLIENT) << c.what;
      EXPECT_EQ(facts.state, unsigned{TCP_ESTABLISHED}) << c.what;
      EXPECT_EQ(facts.inode, 500u) << c.what;
    }
    EXPECT_EQ(uids, c.sockets) << c.what;
  }
}

// The exact look-up's one answer: an IPv6 socket connected to
// ::ffff:127.0.0.1 is the client of an IPv4 connection like any other.
TEST(SockDiagExact, TheAnswerToTheRequestAskedIsReadOfEitherFamily) {
  // Here a request has one answer at most, so there is no end message to wait for. The reader
  // reports a socket, nothing for this request yet, or a failure.
  constexpr std::uint32_t ASKED = 9;
  const inet_diag_msg ours = socket_message(AF_INET, 1000);
  const inet_diag_msg mapped = socket_message(AF_INET6, 1001);
  const inet_diag_msg stale = socket_message(AF_INET, 4242);
  nlmsgerr not_found{};
  // The kernel's way of saying that no socket has the ends asked for. It arrives as an error, not
  // as an empty answer, so callers see FAILED with ENOENT.
  not_found.error = -ENOENT;
  using Kind = sock_diag::ExactAnswer::Kind;
  const auto socket = [](std::uint32_t sequence, const inet_diag_msg& message) {
    std::vector<std::byte> d;
    append_message(d, SOCK_DIAG_BY_FAMILY, sequence, &message, sizeof message);
    return d;
  };
  // The first datagram is taken by value and extended, which leaves the caller's copy as it was.
  const auto concat = [](std::vector<std::byte> a, const std::vector<std::byte>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
  };
  std::vector<std::byte> missing;
  append_message(missing, NLMSG_ERROR, ASKED, &not_found, sizeof not_found);
  // The same error under the previous sequence number. It must give NONE, or an old miss would be
  // taken for the answer to this request.
  std::vector<std::byte> stale_error;
  append_message(stale_error, NLMSG_ERROR, ASKED - 1, &not_found, sizeof not_found);
  const struct {
    const char* what;
    std::vector<std::byte> datagram;
    Kind kind;
    int error;
    std::optional<uid_t> uid;
  } cases[] = {
      {"the answer asked", socket(ASKED, ours), Kind::SOCKET, 0, 1000},
      {"an IPv6 socket connected to ::ffff:127.0.0.1", socket(ASKED, mapped), Kind::SOCKET, 0,
       1001},
      {"an earlier request's answer before it",
       concat(socket(ASKED - 1, stale), socket(ASKED, ours)), Kind::SOCKET, 0, 1000},
      {"an earlier request's answer alone", socket(ASKED - 1, stale), Kind::NONE, 0, {}},
      {"no socket of those ends", missing, Kind::FAILED, ENOENT, {}},
      {"an earlier request's error", stale_error, Kind::NONE, 0, {}},
  };
  for (const auto& c : cases) {
    std::vector<SocketFacts> found;
    const auto answer = sock_diag::read_exact(c.datagram, ASKED, found);
    EXPECT_EQ(answer.kind, c.kind) << c.what;
    // Unlike in the dump test, the error is checked for every kind, so it has to be 0 whenever
    // nothing failed.
    EXPECT_EQ(answer.error, c.error) << c.what;
    // This has to stop the test when it fails, because front() on an empty list is undefined.
    ASSERT_EQ(found.size(), c.uid ? 1u : 0u) << c.what;
    if (c.uid) {
      EXPECT_EQ(found.front().uid, *c.uid) << c.what;
      EXPECT_EQ(found.front().ends, CLIENT) << c.what;
    }
  }
}

TEST(OwnAccount, TheAgentServesItsOwnAccountAndRootAlone) {
  // An unknown peer is refused, also by an agent that runs as root: an empty value must not be
  // read as uid 0. Root as a peer is served by every agent in the table, but an agent of root does
  // not serve uid 1000 in turn.
  const struct {
    uid_t agent;
    std::optional<uid_t> peer;
    bool served;
  } cases[] = {
      {1000, 1000, true}, {1000, 0, true}, {1000, 4242, false}, {1000, 65534, false},
      {1000, {}, false},  {0, 0, true},    {0, 1000, false},    {0, {}, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(serves(c.agent, c.peer), c.served)
        << "agent " << c.agent << ", peer " << (c.peer ? std::to_string(*c.peer) : "unknown");
  }
}

}  // namespace
}  // namespace quorbel
