// Build constants of the Quorbel agent. Nothing changes them at run time.
#pragma once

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

// Connections served at once; each has its own thread.
inline constexpr unsigned CONNECTION_LIMIT = 512;

}  // namespace quorbel::config
