// Build constants of the Quorbel agent. Nothing changes them at run time.
#pragma once

#include <cstddef>
#include <string_view>

namespace quorbel::config {

inline constexpr int ANDROID_PLATFORM = 26;
inline constexpr int COMPANION_VERSION = 255;
inline constexpr int MINOR_VERSION = 0;
inline constexpr std::string_view BUILD_EXTRAS = "";

// The companion app's activity, started on the device by /replstart/.
inline constexpr std::string_view COMPANION_COMPONENT = "org.quorbel.companion/.Screen1";

// The one address the agent serves.
inline constexpr std::string_view LISTEN_ADDRESS = "127.0.0.1";
inline constexpr unsigned short LISTEN_PORT = 8004;

// An idle connection is closed after this many seconds; a request that
// waits for a command is not idle and is never cut short.
inline constexpr unsigned CONNECTION_TIMEOUT_SECONDS = 60;

// libmicrohttpd's own connection limit is this much higher than the agent's:
// at its own limit it stops accepting, and a connection would wait unanswered
// instead of being refused. Its workers share it, each taking an equal part.
inline constexpr unsigned CONNECTION_LIMIT_SLACK = 64;

// Descriptors never given to connections: the agent's own, and the output
// pipe and wake-up descriptor of each command that runs. The connection limit
// is the open-file limit less these (or less a quarter of it when that is more).
inline constexpr unsigned DESCRIPTORS_KEPT_BACK = 256;

// The memory libmicrohttpd gives each connection. A request's head may take
// about half of it: a browser's request carries the cookies that other local
// programs set for 127.0.0.1, which can reach tens of KB. A bigger request is
// refused with 414 or 431. libmicrohttpd zeroes the whole of it after each
// request, so an idle kept-alive connection holds this much resident.
inline constexpr unsigned CONNECTION_MEMORY_BYTES = 64 * 1024;

// The stack of the thread that runs a command request's handler. Only the
// pages it touches are resident; glibc keeps the stacks of ended threads for
// reuse, up to 40 MiB of them, each with its top pages resident, so a bigger
// stack leaves fewer behind after a burst (256 KiB: up to 160 stacks, some
// 4 MB; 1 MiB: up to 40).
inline constexpr unsigned COMMAND_STACK_BYTES = 1024 * 1024;

// At a stop, how long the server waits for the connections of command
// requests that ended to be answered or closed before it closes them all.
inline constexpr unsigned STOP_WAIT_SECONDS = 2;

// Command requests running at once, and connections open at once, that make
// a crowd: once a crowd has gone, the memory it freed goes back to the system.
inline constexpr std::size_t COMMAND_CROWD = 8;
inline constexpr std::size_t CONNECTION_CROWD = 256;

// Malloc arenas at most: the threads that run commands share them.
inline constexpr int MALLOC_ARENAS = 2;

}  // namespace quorbel::config
