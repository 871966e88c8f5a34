// The watch's connection to the adb server: a look at the server (its
// account, then its version over host:version), and, for a server of the
// tools folder's adb version and the agent's account, host:track-devices-l,
// whose lists then come by themselves. It never starts a server (nothing but
// adb's commands do) and connects only when asked (start()): when the
// server closes the connection, it stays closed until then.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "tooling/commands/fd.hpp"
#include "tooling/watch/desk_look.hpp"
#include "tooling/watch/track_stream.hpp"

namespace quorbel {

class TrackLink {
 public:
  using Clock = std::chrono::steady_clock;

  // Its connection goes into `epoll_fd`, for reading, marked with `tag`.
  TrackLink(std::uint16_t port, std::optional<int> tools_version, uid_t account, int epoll_fd,
            std::uint64_t tag);
  ~TrackLink();
  TrackLink(const TrackLink&) = delete;
  TrackLink& operator=(const TrackLink&) = delete;

  // Looks at the server, unless a look is under way or the server tracks the
  // devices already. Connecting and the owner look-up wait a little
  // (SERVER_CONNECT_AT_MOST, SERVER_OWNER_WITHIN); the answers are read by
  // on_ready(). Without the tools folder's adb version it does nothing.
  void start();
  // Reads what the server sent, without waiting; true when what the link
  // knows changed (the finding or the list).
  bool on_ready(Clock::time_point now);
  // Gives up on an answer that did not come in time, and asks the server's
  // list again while the tracked one holds an unsettled device (see
  // OFFLINE_RECHECK_FIRST); true when that changed what the link knows.
  bool on_time(Clock::time_point now);
  // When an answer is due or the list is to be asked again; none while
  // neither waits.
  std::optional<Clock::time_point> deadline() const;

  const ServerSeen& server() const { return server_; }
  // adb's list as `adb devices -l` prints it, the newest that the server
  // sent; none while it does not track the devices.
  const std::optional<std::string>& list() const { return list_; }
  // The connection's descriptor; -1 while there is none.
  int connection() const { return connection_.get(); }

 private:
  enum class Stage { IDLE, VERSION, TRACKING };

  // Connects and looks up whose the server's end is; false (the finding set)
  // when nothing took the connection or it is not the agent's account's.
  bool connect_as_ours();
  bool send_request(std::string_view request);
  void watch_connection();
  // Closes the connection and ends with `finding`.
  void stop(ServerFinding finding);
  bool read_version();
  bool read_lists(Clock::time_point now);
  // A new list came: rechecks are planned from `now` while it holds an
  // unsettled device (offline, authorizing, connecting).
  void plan_rechecks(Clock::time_point now);
  bool recheck(Clock::time_point now);

  std::uint16_t port_;
  std::optional<int> tools_version_;
  uid_t account_;
  int epoll_fd_;
  std::uint64_t tag_;

  Stage stage_ = Stage::IDLE;
  Fd connection_;
  std::string answer_;  // host:version's answer so far
  TrackStream stream_;
  std::optional<Clock::time_point> deadline_;
  ServerSeen server_;
  std::optional<std::string> list_;
  std::optional<Clock::time_point> recheck_at_;
  int rechecks_left_ = 0;
};

}  // namespace quorbel
