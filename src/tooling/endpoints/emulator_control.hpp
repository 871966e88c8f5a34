// Starting, resetting and stopping the emulator, and stopping the adb server.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>

#include "service/base/locations.hpp"
#include "service/base/reply.hpp"

namespace quorbel {

// Runs the kill script; says "Killed emulator" or why not. Lets any failure
// but CommandFailed pass.
void killemulator(const ToolPaths& tools);

// Stops the adb server; says "Killed adb" or why not. Lets any failure but
// CommandFailed pass. A server that another account runs on adb's port, or
// one whose account cannot be told, is left running, and the console says so
// (left_running_text); when none runs, adb kill-server runs all the same.
void killadb(const ToolPaths& tools);

// "Left the adb server on port 5037 running: it runs as another account,
// nobody (uid 65534)", or that its account could not be told (no uid).
std::string left_running_text(std::uint16_t port, const std::optional<uid_t>& uid);

// killemulator, then killadb. Never fails: a failure that those two let pass,
// an interrupt among them, ends the sequence where it arose, silently.
void shutdown(const ToolPaths& tools);

Reply start(const ToolPaths& tools, const std::string&);
Reply emulatorreset(const ToolPaths& tools, const std::string&);
Reply reset(const ToolPaths& tools, const std::string&);

}  // namespace quorbel
