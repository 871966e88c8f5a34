/*
 * Finds the account behind the server's end of a connection by asking again and again until an
 * owner shows or the deadline passes, and judges from it whether the server is someone else's.
 */
#include "tooling/adb/adb_server_owner.hpp"

#include <algorithm>
#include <thread>

#include "service/sockets/socket_owner.hpp"
#include "tooling/adb/adb_server.hpp"

namespace quorbel {

using Clock = std::chrono::steady_clock;

std::optional<uid_t> server_end_owner(int fd, Clock::time_point deadline) {
  // connection_ends gives the remote end as client_* and the own end as
  // agent_*: the server's end is the socket sought.
  const auto ends = connection_ends(fd);
  if (!ends) return std::nullopt;
  SocketOwners owners(owner_source());
  auto pause = std::chrono::milliseconds(1);
  for (;;) {
    if (const auto owner = owners.owner(*ends, 0)) return owner;
    const auto now = Clock::now();
    if (now >= deadline) return std::nullopt;
    // The pause doubles from 1 ms (1, 2, 4 ... 32, then 50) and is cut to the time left, so a last
    // look still follows at the deadline.
    std::this_thread::sleep_for(std::min<Clock::duration>(pause, deadline - now));
    pause = std::min(pause * 2, std::chrono::milliseconds(50));
  }
}

ServerOwner adb_server_owner(std::uint16_t port, Clock::time_point deadline) {
  ServerOwner owner;
  const Fd connection = connect_to_adb_server(port, deadline);
  if (connection.get() < 0) return owner;
  owner.running = true;
  owner.uid = server_end_owner(connection.get(), deadline);
  return owner;
}

bool someone_elses(const ServerOwner& owner, uid_t self) {
  // An empty uid differs from every `self`, so an unknown owner counts as someone else.
  return owner.running && owner.uid != self;
}

}  // namespace quorbel
