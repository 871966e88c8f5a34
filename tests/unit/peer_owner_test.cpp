// The look-up of a connection's account against real sockets of two
// accounts on 127.0.0.1, through the socket diagnostics over netlink and
// through /proc/net/tcp alike; and the frame, served in this process, that
// refuses a connection of another account and counts it.
#include "service/http/peer_owner.hpp"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <optional>
#include <string>
#include <thread>

#include "accounts.hpp"
#include "ports.hpp"
#include "service/http/refused_connections.hpp"
#include "service/http/server.hpp"
#include "service/ping.hpp"

namespace quorbel {
namespace {

using testing::NOBODY_UID;
using testing::UNASSIGNED_UID;
using namespace std::chrono_literals;

const struct {
  const char* name;
  OwnerSource source;
} SOURCES[] = {{"netlink", OwnerSource::NETLINK}, {"/proc/net/tcp", OwnerSource::PROC}};

sockaddr_in loopback(std::uint16_t port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return address;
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

  // Connects `client` to the listener; returns the accepted socket.
  int connect_and_accept(int client) {
    const sockaddr_in address = loopback(port);
    EXPECT_EQ(connect(client, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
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
// that took it for the client's would name root and let any account in.
TEST_F(PeerOwner, TheClientsAccountIsNamedNeverTheAgentsOwnEnd) {
  for (const auto& source : SOURCES) {
    PeerOwners owners(source.source);
    for (const uid_t uid : {UNASSIGNED_UID, NOBODY_UID, uid_t{0}}) {
      const int client = testing::socket_of(uid);
      const int accepted = connect_and_accept(client);
      ASSERT_GE(accepted, 0);
      EXPECT_EQ(owners.owner(accepted), std::optional<uid_t>(uid))
          << source.name << ": a client of uid " << uid;
      // Asked again on the same loop, the answer is still this connection's.
      EXPECT_EQ(owners.owner(accepted), std::optional<uid_t>(uid))
          << source.name << ": a client of uid " << uid << ", asked twice";
      close(client);
      close(accepted);
    }
  }
}

// Answers on one loop's netlink socket follow each other: each connection
// gets its own, also when connections of two accounts come in turn.
TEST_F(PeerOwner, EachConnectionGetsItsOwnAnswer) {
  PeerOwners owners(OwnerSource::NETLINK);
  int clients[6];
  int accepted[6];
  for (int i = 0; i < 6; ++i) {
    clients[i] = testing::socket_of(i % 2 ? NOBODY_UID : UNASSIGNED_UID);
    accepted[i] = connect_and_accept(clients[i]);
  }
  for (int round = 0; round < 3; ++round) {
    for (int i = 0; i < 6; ++i) {
      EXPECT_EQ(owners.owner(accepted[i]), i % 2 ? NOBODY_UID : UNASSIGNED_UID)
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
    PeerOwners owners(source.source);
    EXPECT_EQ(owners.owner(self), std::nullopt) << source.name;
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
    PeerOwners owners(source.source);
    EXPECT_EQ(owners.owner(accepted), std::nullopt) << source.name;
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
    PeerOwners owners(source.source);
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
    PeerOwners owners(source.source);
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
    PeerOwners owners(source.source);
    EXPECT_EQ(owners.owner(accepted), std::nullopt) << source.name;
  }
  close(accepted);
}

// GET /ping/ over `client`, connected to `port`; the reply's status line.
std::string status_line_of(int client, std::uint16_t port) {
  const sockaddr_in address = loopback(port);
  if (connect(client, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    return "no connection";
  }
  const std::string request = "GET /ping/ HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
  send(client, request.data(), request.size(), MSG_NOSIGNAL);
  std::string reply;
  char chunk[4096];
  pollfd ready{client, POLLIN, 0};
  while (reply.find("\r\n") == std::string::npos && poll(&ready, 1, 10000) == 1) {
    const ssize_t got = recv(client, chunk, sizeof chunk, 0);
    if (got <= 0) break;
    reply.append(chunk, static_cast<std::size_t>(got));
  }
  close(client);
  return reply.substr(0, reply.find("\r\n"));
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

}  // namespace
}  // namespace quorbel
