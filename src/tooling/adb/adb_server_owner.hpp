// Whose the adb server is: the account of the socket that serves a connection
// to it, found by the connection's four ends (the server's end is the socket
// sought, the asking socket's own end its remote end). An adb server of one
// account serves every adb client of the computer, so what it lists and what
// `adb kill-server` stops are that account's.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <optional>

namespace quorbel {

// How long a look-up may wait for the server to take its connection.
inline constexpr std::chrono::milliseconds SERVER_OWNER_AT_MOST{1500};

// The account of the server's end of `fd`, a TCP socket connected to
// 127.0.0.1. Until the server has accepted the connection its end belongs to
// no program, so the kernel is asked again until it does; none when that
// cannot be told by `deadline`.
std::optional<uid_t> server_end_owner(int fd, std::chrono::steady_clock::time_point deadline);

struct ServerOwner {
  bool running = false;      // something on the port took a connection
  std::optional<uid_t> uid;  // its account; none when it could not be told
};

// Connects to 127.0.0.1:`port` and looks up the server's end.
ServerOwner adb_server_owner(std::uint16_t port, std::chrono::steady_clock::time_point deadline);

// Whether the agent, running as `self`, must leave the server alone: one
// runs, and it is another account's or its account could not be told.
bool someone_elses(const ServerOwner& owner, uid_t self);

}  // namespace quorbel
