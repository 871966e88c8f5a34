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

// A connection whose account is not yet known, or is not served, is closed
// after this many seconds in all: enough to send the request that its 403
// answers.
inline constexpr unsigned STRANGER_TIMEOUT_SECONDS = 5;
// Connections of that kind open at once at most (or a quarter of the
// connection limit when that is less); a new one takes the oldest one's
// place. Other accounts can thus never crowd out the agent's own account.
inline constexpr std::size_t STRANGER_CONNECTIONS = 256;
// Descriptors never given to connections: the agent's own, and the output
// pipe and wake-up descriptor of each command that runs. The connection limit
// is the open-file limit less these (or less a quarter of it when that is more).
inline constexpr unsigned DESCRIPTORS_KEPT_BACK = 256;

// Command requests that run at once; the rest wait their turn in order,
// holding no thread. Each running one holds a worker thread and a shell with
// its tool (an adb client, a script); the page asks one thing at a time, so
// this is far more than it needs, while a flood from any page or program
// costs the computer no more than this many commands and threads.
inline constexpr std::size_t COMMAND_WORKERS = 16;

// /reset/ stops the emulator and the adb server, which is what a person
// reaches for when commands hang: it never waits behind the command workers,
// but has a few workers of its own (Serving::OWN_WORKERS).
inline constexpr std::size_t OWN_WORKERS = 2;

// The stack of a command worker. Only the pages it touches are resident.
inline constexpr unsigned COMMAND_STACK_BYTES = 1024 * 1024;

// Connections open at once that make a crowd: once a crowd has gone, the
// memory it freed goes back to the system.
inline constexpr std::size_t CONNECTION_CROWD = 256;

// Malloc arenas at most: the loops and the command workers share them.
inline constexpr int MALLOC_ARENAS = 2;

}  // namespace quorbel::config
