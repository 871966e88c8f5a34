// The look-up of a connection's account against real sockets of two
// accounts on 127.0.0.1, through the socket diagnostics over netlink and
// through /proc/net/tcp and tcp6 alike; and the frame, served in this
// process, that refuses a connection of another account and counts it, never
// takes another account's connection for the owner's, and never waits on a
// loop for a look-up.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <optional>
#include <string>
#include <thread>

#include "accounts.hpp"
#include "ports.hpp"
#include "service/base/ping.hpp"
#include "service/base/refused_connections.hpp"
#include "service/http/frame_hooks.hpp"
#include "service/http/server.hpp"
#include "service/sockets/socket_owner.hpp"

namespace quorbel {
namespace {

using testing::NOBODY_UID;
using testing::UNASSIGNED_UID;
using namespace std::chrono_literals;

const struct {
  const char* name;
  OwnerSource source;
} SOURCES[] = {{"netlink", OwnerSource::NETLINK}, {"/proc/net/tcp", OwnerSource::PROC}};

// The owner of the client's end of the accepted socket `accepted`.
std::optional<uid_t> owner_of(SocketOwners& owners, int accepted) {
  const auto ends = connection_ends(accepted);
  struct stat own {};
  if (!ends || fstat(accepted, &own) != 0) return std::nullopt;
  return owners.owner(*ends, own.st_ino);
}

void bind_to_loopback_device(int fd) {
  ASSERT_EQ(setsockopt(fd, SOL_SOCKET, SO_BINDTODEVICE, "lo", 3), 0) << std::strerror(errno);
}

sockaddr_in loopback(std::uint16_t port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return address;
}

// Connects `fd` to 127.0.0.1:`port`: an IPv6 socket through the IPv4-mapped
// address, as runtimes that make every socket dual-stack do.
bool connect_to(int fd, std::uint16_t port, bool wait = true) {
  sockaddr_storage family{};
  socklen_t size = sizeof family;
  getsockname(fd, reinterpret_cast<sockaddr*>(&family), &size);
  int result;
  if (family.ss_family == AF_INET6) {
    sockaddr_in6 address{};
    address.sin6_family = AF_INET6;
    address.sin6_port = htons(port);
    inet_pton(AF_INET6, "::ffff:127.0.0.1", &address.sin6_addr);
    result = connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
  } else {
    const sockaddr_in address = loopback(port);
    result = connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
  }
  return result == 0 || (!wait && errno == EINPROGRESS);
}

std::uint16_t local_port(int fd) {
  sockaddr_in address{};
  socklen_t size = sizeof address;
  getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size);
  return ntohs(address.sin_port);
}

// The TCP state of the loopback socket from `local` to `remote`, read from
// /proc/net/tcp by this test alone; none when there is no such socket.
std::optional<unsigned> tcp_state(std::uint16_t local, std::uint16_t remote) {
  std::ifstream table("/proc/net/tcp");
  std::string row;
  std::getline(table, row);  // the header
  while (std::getline(table, row)) {
    unsigned local_address, local_port, remote_address, remote_port, state;
    if (std::sscanf(row.c_str(), " %*u: %8X:%4X %8X:%4X %2X", &local_address, &local_port,
                    &remote_address, &remote_port, &state) == 5 &&
        local_port == local && remote_port == remote) {
      return state;
    }
  }
  return std::nullopt;
}

bool eventually(const auto& check, std::chrono::milliseconds limit = 10s) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!check()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(5ms);
  }
  return true;
}

// Waits until the client's end has closed: the accepted socket reads its end.
bool client_closed(int accepted) {
  pollfd ready{accepted, POLLIN, 0};
  char byte;
  return poll(&ready, 1, 5000) == 1 && recv(accepted, &byte, 1, 0) <= 0;
}

void reset_at_once(int fd) {
  const linger abort_on_close{1, 0};
  setsockopt(fd, SOL_SOCKET, SO_LINGER, &abort_on_close, sizeof abort_on_close);
  close(fd);
}

class PeerOwner : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!testing::can_change_account())
      GTEST_SKIP() << "needs root, to make other accounts' sockets";
    ASSERT_EQ(owner_source(), OwnerSource::NETLINK)
        << "the kernel's socket diagnostics over netlink do not answer on this computer";
    listener = testing::listen_on_free_port(port);
  }
  void TearDown() override {
    if (listener >= 0) close(listener);
  }

  // Connects `client`, a socket of IPv4 or of IPv6, to the listener on
  // 127.0.0.1 (as ::ffff:127.0.0.1 for IPv6); returns the accepted socket.
  int connect_and_accept(int client) {
    EXPECT_TRUE(connect_to(client, port));
    return accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
  }

  static ino_t inode(int fd) {
    struct stat facts {};
    fstat(fd, &facts);
    return facts.st_ino;
  }

  int listener = -1;
  std::uint16_t port = 0;
};

// The agent's end of the connection belongs to root (this test), so a look-up
// that took it for the client's would name root and let any account in. A
// client may be of IPv4 or of IPv6 connected to ::ffff:127.0.0.1, bound to
// the loopback device or not.
TEST_F(PeerOwner, TheClientsAccountIsNamedNeverTheAgentsOwnEnd) {
  const struct {
    const char* what;
    int family;
    bool bound_to_lo;
  } kinds[] = {
      {"IPv4", AF_INET, false},
      {"IPv6 connected to ::ffff:127.0.0.1", AF_INET6, false},
      {"IPv4 bound to lo", AF_INET, true},
      {"IPv6 bound to lo", AF_INET6, true},
  };
  for (const auto& source : SOURCES) {
    SocketOwners owners(source.source);
    for (const auto& kind : kinds) {
      for (const uid_t uid : {UNASSIGNED_UID, NOBODY_UID, uid_t{0}}) {
        const std::string what = std::string(source.name) + ", " + kind.what +
                                 ", a client of uid " + std::to_string(uid);
        const int client = testing::socket_of(uid, kind.family);
        if (kind.bound_to_lo) bind_to_loopback_device(client);
        const int accepted = connect_and_accept(client);
        ASSERT_GE(accepted, 0) << what;
        EXPECT_EQ(owner_of(owners, accepted), std::optional<uid_t>(uid)) << what;
        // Asked again, the answer is still this connection's.
        EXPECT_EQ(owner_of(owners, accepted), std::optional<uid_t>(uid)) << what << ", asked twice";
        close(client);
        close(accepted);
      }
    }
  }
}

// A socket that still sends its SYN to the asked ends has no connection yet:
// it is not the client of any accepted one.
TEST_F(PeerOwner, ASocketStillSendingItsSynIsNoOwner) {
  // A listener whose queue is full drops every further SYN.
  std::uint16_t full_port = 0;
  const int full = testing::listen_on_free_port(full_port);
  ASSERT_EQ(listen(full, 0), 0);
  const int queued = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_TRUE(connect_to(queued, full_port));
  const int waiting = testing::socket_of(UNASSIGNED_UID);
  fcntl(waiting, F_SETFL, O_NONBLOCK);
  ASSERT_TRUE(connect_to(waiting, full_port, false));
  const std::uint16_t waiting_port = local_port(waiting);
  ASSERT_TRUE(eventually([&] { return tcp_state(waiting_port, full_port) == TCP_SYN_SENT; }))
      << "the client did not stay in SYN_SENT";
  const ConnectionEnds ends{htonl(INADDR_LOOPBACK), htons(waiting_port), htonl(INADDR_LOOPBACK),
                            htons(full_port)};
  for (const auto& source : SOURCES) {
    SocketOwners owners(source.source);
    EXPECT_EQ(owners.owner(ends, 0), std::nullopt) << source.name;
  }
  close(waiting);
  close(queued);
  close(full);
}

// Two sockets with the same ends of two accounts, the first bound to lo and
// the second not (the other way round, the kernel refuses the second's
// connect): the second one's SYN resets the first connection, whose client
// does not know, and a later SYN gets the second a connection of its own.
// The first connection is then gone, and the second is never taken for the
// first socket's account (where the tables show both, it is nobody's).
TEST_F(PeerOwner, ASocketThatTookAnothersEndsIsNeverTakenForTheOther) {
  const struct {
    const char* what;
    uid_t first_uid;
    uid_t second_uid;
  } cases[] = {
      {"another account's socket bound to lo, then the owner's", NOBODY_UID, 0},
      {"the owner's socket bound to lo, then another account's", 0, NOBODY_UID},
  };
  const int on = 1;
  for (const auto& c : cases) {
    const std::uint16_t shared_port = testing::free_port();
    const sockaddr_in shared = loopback(shared_port);
    const auto make = [&](uid_t uid, bool bound) {
      const int fd = testing::socket_of(uid);
      if (bound) bind_to_loopback_device(fd);
      setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
      EXPECT_EQ(bind(fd, reinterpret_cast<const sockaddr*>(&shared), sizeof shared), 0)
          << c.what << ": " << std::strerror(errno);
      return fd;
    };
    const int first_client = make(c.first_uid, true);
    const int first = connect_and_accept(first_client);
    ASSERT_GE(first, 0) << c.what;

    const int second_client = make(c.second_uid, false);
    fcntl(second_client, F_SETFL, O_NONBLOCK);
    ASSERT_TRUE(connect_to(second_client, port, false)) << c.what << ": " << std::strerror(errno);
    pollfd connected{second_client, POLLOUT, 0};
    ASSERT_EQ(poll(&connected, 1, 10000), 1) << c.what << ": the second socket did not connect";
    const int second = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    ASSERT_GE(second, 0) << c.what;

    EXPECT_EQ(connection_ends(first), std::nullopt) << c.what << ": the first connection lives on";
    for (const auto& source : SOURCES) {
      SocketOwners owners(source.source);
      const auto owner = owner_of(owners, second);
      EXPECT_NE(owner, std::optional<uid_t>(c.first_uid)) << c.what << ", " << source.name;
      if (owner) {
        EXPECT_EQ(*owner, c.second_uid) << c.what << ", " << source.name;
      }
    }
    for (const int fd : {second, second_client, first, first_client}) close(fd);
  }
}

// Answers on one loop's netlink socket follow each other: each connection
// gets its own, also when connections of two accounts come in turn.
TEST_F(PeerOwner, EachConnectionGetsItsOwnAnswer) {
  SocketOwners owners(OwnerSource::NETLINK);
  int clients[6];
  int accepted[6];
  for (int i = 0; i < 6; ++i) {
    clients[i] = testing::socket_of(i % 2 ? NOBODY_UID : UNASSIGNED_UID);
    accepted[i] = connect_and_accept(clients[i]);
  }
  for (int round = 0; round < 3; ++round) {
    for (int i = 0; i < 6; ++i) {
      EXPECT_EQ(owner_of(owners, accepted[i]), i % 2 ? NOBODY_UID : UNASSIGNED_UID)
          << "connection " << i << ", round " << round;
    }
  }
  for (int i = 0; i < 6; ++i) {
    close(clients[i]);
    close(accepted[i]);
  }
}

// A socket connected to its own address and port is both ends at once.
TEST_F(PeerOwner, ASocketConnectedToItselfIsNotItsOwnPeer) {
  const int self = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const sockaddr_in address = loopback(testing::free_port());
  ASSERT_EQ(bind(self, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(connect(self, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0)
      << "the socket did not connect to itself";
  for (const auto& source : SOURCES) {
    SocketOwners owners(source.source);
    EXPECT_EQ(owner_of(owners, self), std::nullopt) << source.name;
  }
  close(self);
}

// The client's program has closed its socket, which lingers without an owning
// file (inode 0) while its connection closes.
TEST_F(PeerOwner, AClientThatHasClosedIsNoOwner) {
  const int client = testing::socket_of(UNASSIGNED_UID);
  const int accepted = connect_and_accept(client);
  const std::uint16_t client_port = local_port(client);
  close(client);
  ASSERT_TRUE(client_closed(accepted));
  ASSERT_TRUE(eventually([&] { return tcp_state(client_port, port) == TCP_FIN_WAIT2; }))
      << "the client's end did not reach FIN_WAIT2";
  for (const auto& source : SOURCES) {
    SocketOwners owners(source.source);
    EXPECT_EQ(owner_of(owners, accepted), std::nullopt) << source.name;
  }
  close(accepted);
}

// Once both ends have closed, the client's end waits in TIME_WAIT, which the
// kernel reports with uid 0: root, were it taken for an owner.
TEST_F(PeerOwner, AClientInTimeWaitIsNoOwner) {
  const int client = testing::socket_of(UNASSIGNED_UID);
  const int accepted = connect_and_accept(client);
  const auto ends = connection_ends(accepted);
  ASSERT_TRUE(ends);
  const ino_t accepted_inode = inode(accepted);
  const std::uint16_t client_port = local_port(client);
  close(client);
  ASSERT_TRUE(client_closed(accepted));
  close(accepted);
  ASSERT_TRUE(eventually([&] { return tcp_state(client_port, port) == TCP_TIME_WAIT; }))
      << "the client's end did not reach TIME_WAIT";
  for (const auto& source : SOURCES) {
    SocketOwners owners(source.source);
    EXPECT_EQ(owners.owner(*ends, accepted_inode), std::nullopt) << source.name;
  }
}

// With nothing connected on those ends, the kernel's look-up falls back to a
// listener on the client's address and port: here one of root.
TEST_F(PeerOwner, AListenerOnTheClientsAddressAndPortIsNoOwner) {
  const int client = testing::socket_of(UNASSIGNED_UID);
  // A port that no socket holds, not even in TIME_WAIT, so that the listener
  // can have it once the client is gone.
  const sockaddr_in client_end = loopback(testing::free_port());
  ASSERT_EQ(bind(client, reinterpret_cast<const sockaddr*>(&client_end), sizeof client_end), 0);
  const int accepted = connect_and_accept(client);
  const auto ends = connection_ends(accepted);
  ASSERT_TRUE(ends);
  const ino_t accepted_inode = inode(accepted);
  const std::uint16_t client_port = local_port(client);
  reset_at_once(client);
  close(accepted);
  ASSERT_TRUE(eventually([&] { return !tcp_state(client_port, port); }));

  const int squatter = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const int on = 1;
  setsockopt(squatter, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  const sockaddr_in address = loopback(client_port);
  ASSERT_EQ(bind(squatter, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(listen(squatter, 1), 0);
  ASSERT_EQ(tcp_state(client_port, 0), std::optional<unsigned>(TCP_LISTEN));
  for (const auto& source : SOURCES) {
    SocketOwners owners(source.source);
    EXPECT_EQ(owners.owner(*ends, accepted_inode), std::nullopt) << source.name;
  }
  close(squatter);
}

// A client that resets at once has no ends left to look up.
TEST_F(PeerOwner, AClientThatResetAtOnceHasNoOwner) {
  const int client = testing::socket_of(UNASSIGNED_UID);
  const int accepted = connect_and_accept(client);
  reset_at_once(client);
  ASSERT_TRUE(client_closed(accepted));
  for (const auto& source : SOURCES) {
    SocketOwners owners(source.source);
    EXPECT_EQ(owner_of(owners, accepted), std::nullopt) << source.name;
  }
  close(accepted);
}

// Waits for the first line of a reply on `client`; empty when none came
// before the connection closed.
std::string status_line_on(int client) {
  std::string reply;
  char chunk[4096];
  pollfd ready{client, POLLIN, 0};
  while (reply.find("\r\n") == std::string::npos && poll(&ready, 1, 10000) == 1) {
    const ssize_t got = recv(client, chunk, sizeof chunk, 0);
    if (got <= 0) break;
    reply.append(chunk, static_cast<std::size_t>(got));
  }
  return reply.substr(0, reply.find("\r\n"));
}

// GET /ping/ over `client`, connected to `port`; the reply's status line.
std::string status_line_of(int client, std::uint16_t port) {
  const sockaddr_in address = loopback(port);
  if (connect(client, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    return "no connection";
  }
  const std::string request = "GET /ping/ HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
  send(client, request.data(), request.size(), MSG_NOSIGNAL);
  const std::string line = status_line_on(client);
  close(client);
  return line;
}

Outcome ping_outcome(const ToolPaths& tools, const std::string& rest) {
  return ping(tools, rest);
}

TEST(FrameOwnerCheck, RefusedConnectionsAreCountedWithTheLastOnesUid) {
  if (!testing::can_change_account()) GTEST_SKIP() << "needs root, to make other accounts' sockets";
  const Endpoint endpoints[] = {
      {.path = "/ping/", .serving = Serving::AT_ONCE, .handler = &ping_outcome}};
  const ToolPaths tools;
  HttpServer server(endpoints, tools);
  std::uint16_t port = 0;
  std::string error;
  ASSERT_TRUE(server.start(testing::listen_on_free_port(port), error)) << error;

  const RefusedConnections before = refused_connections();
  EXPECT_EQ(status_line_of(testing::socket_of(UNASSIGNED_UID), port), "HTTP/1.1 403 Forbidden");
  RefusedConnections now = refused_connections();
  EXPECT_EQ(now.count, before.count + 1);
  EXPECT_EQ(now.last_uid, std::optional<uid_t>(UNASSIGNED_UID));

  // This process runs as root: served, and not counted.
  EXPECT_EQ(status_line_of(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0), port),
            "HTTP/1.1 200 OK");
  now = refused_connections();
  EXPECT_EQ(now.count, before.count + 1);
  EXPECT_EQ(now.last_uid, std::optional<uid_t>(UNASSIGNED_UID));

  EXPECT_EQ(status_line_of(testing::socket_of(NOBODY_UID), port), "HTTP/1.1 403 Forbidden");
  now = refused_connections();
  EXPECT_EQ(now.count, before.count + 2);
  EXPECT_EQ(now.last_uid, std::optional<uid_t>(NOBODY_UID));
  server.stop();
}

std::atomic<int> resets_run{0};

Outcome reset_outcome(const ToolPaths& tools, const std::string& rest) {
  ++resets_run;
  return ping(tools, rest);
}

const Endpoint PING_AND_RESET[] = {
    {.path = "/ping/", .serving = Serving::AT_ONCE, .handler = &ping_outcome},
    {.path = "/reset/", .serving = Serving::COMMANDS, .handler = &reset_outcome},
};

bool send_text(int fd, const std::string& text) {
  return send(fd, text.data(), text.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(text.size());
}

const std::string PING = "GET /ping/ HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
const std::string RESET = "GET /reset/ HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";

// Another account's client bound to lo sends a request; before its look-up,
// an unbound socket of the agent's own account connects from the same port:
// its SYN resets the first connection, whose request still waits in the
// accepted socket, and it then holds the same ends itself. The request is
// refused and runs nothing.
TEST(FrameOwnerCheck, AConnectionWhoseEndsAnotherSocketTookRunsNothing) {
  if (!testing::can_change_account()) GTEST_SKIP() << "needs root, to make other accounts' sockets";
  std::uint16_t port = 0;
  const std::uint16_t shared_port = testing::free_port();
  const sockaddr_in shared = loopback(shared_port);
  const int on = 1;
  std::atomic<bool> sent{false};
  std::atomic<int> owners_socket{-1};
  std::atomic<bool> taken_over{false};
  FrameHooks hooks;
  hooks.before_owner_look_up = [&](const ConnectionEnds& ends) {
    if (ntohs(ends.client_port) != shared_port || owners_socket.load() >= 0) return;
    if (!eventually([&] { return sent.load(); })) return;
    const int own = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    setsockopt(own, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    if (bind(own, reinterpret_cast<const sockaddr*>(&shared), sizeof shared) != 0) return;
    connect_to(own, port, false);
    owners_socket = own;
    pollfd connected{own, POLLOUT, 0};
    taken_over = poll(&connected, 1, 10000) == 1;
  };
  const ToolPaths tools;
  HttpServer server(PING_AND_RESET, tools, std::move(hooks));
  std::string error;
  ASSERT_TRUE(server.start(testing::listen_on_free_port(port), error)) << error;
  resets_run = 0;

  const int stranger = testing::socket_of(NOBODY_UID);
  bind_to_loopback_device(stranger);
  setsockopt(stranger, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  ASSERT_EQ(bind(stranger, reinterpret_cast<const sockaddr*>(&shared), sizeof shared), 0);
  ASSERT_TRUE(connect_to(stranger, port));
  ASSERT_TRUE(send_text(stranger, RESET));
  sent = true;
  ASSERT_TRUE(eventually([&] { return owners_socket.load() >= 0; }));
  // The owner's own connection is served once it is through.
  ASSERT_TRUE(eventually([&] { return taken_over.load(); }, 15s))
      << "the owner's socket never connected";
  fcntl(owners_socket, F_SETFL, 0);
  ASSERT_TRUE(send_text(owners_socket, PING));
  EXPECT_EQ(status_line_on(owners_socket), "HTTP/1.1 200 OK");
  server.stop();
  EXPECT_EQ(resets_run.load(), 0) << "the reset connection's request ran for the owner";
  close(owners_socket);
  close(stranger);
}

// A look-up that takes long (here held, and reading a table of 100,000
// other sockets) keeps no loop from serving the connections already known.
TEST(FrameOwnerCheck, ALookUpThatTakesLongDelaysNoOtherConnection) {
  if (!testing::can_change_account()) GTEST_SKIP() << "needs root, to make other accounts' sockets";
  const std::string big = ::testing::TempDir() + "/tcp_table_of_100000_rows";
  {
    std::ofstream table(big);
    table << "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  "
             "timeout inode\n";
    char row[200];
    for (unsigned i = 0; i < 100000; ++i) {
      std::snprintf(row, sizeof row,
                    "%6u: 0100007F:%04X 0100007F:%04X 01 00000000:00000000 00:00000000 00000000  "
                    " 4242        0 %u 1 0000000000000000 20 4 0 10 -1\n",
                    i, 1024 + i % 60000, 2000 + i % 7, 1000000 + i);
      table << row;
    }
  }
  std::atomic<bool> hold{false};
  std::atomic<bool> held{false};
  FrameHooks hooks;
  hooks.owner_source = OwnerSource::PROC;
  hooks.tcp_tables = {big, "/proc/net/tcp", "/proc/net/tcp6"};
  hooks.before_owner_look_up = [&](const ConnectionEnds&) {
    if (!hold.load()) return;
    held = true;
    eventually([&] { return !hold.load(); }, 60s);
  };
  const ToolPaths tools;
  HttpServer server(PING_AND_RESET, tools, std::move(hooks));
  std::uint16_t port = 0;
  std::string error;
  ASSERT_TRUE(server.start(testing::listen_on_free_port(port), error)) << error;

  const int owner = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_TRUE(connect_to(owner, port));
  ASSERT_TRUE(send_text(owner, PING));
  ASSERT_EQ(status_line_on(owner), "HTTP/1.1 200 OK");

  hold = true;
  const int stranger = testing::socket_of(UNASSIGNED_UID, AF_INET6);
  ASSERT_TRUE(connect_to(stranger, port));
  ASSERT_TRUE(send_text(stranger, PING));
  ASSERT_TRUE(eventually([&] { return held.load(); }));
  for (int i = 0; i < 20; ++i) {
    ASSERT_TRUE(send_text(owner, PING));
    EXPECT_EQ(status_line_on(owner), "HTTP/1.1 200 OK") << "ping " << i << " during the look-up";
  }
  hold = false;
  EXPECT_EQ(status_line_on(stranger), "HTTP/1.1 403 Forbidden");
  close(stranger);
  close(owner);
  server.stop();
}

}  // namespace
}  // namespace quorbel
