// Starting, resetting and stopping the emulator, and stopping the adb server.
#pragma once

#include <string>

#include "service/locations.hpp"
#include "service/reply.hpp"

namespace quorbel {

// Runs the kill script; says "Killed emulator" or why not. Lets any failure
// but CommandFailed pass.
void killemulator(const ToolPaths& tools);

// Stops the adb server; says "Killed adb" or why not. Lets any failure but
// CommandFailed pass.
void killadb(const ToolPaths& tools);

// killemulator, then killadb. Never fails: a failure that those two let pass,
// an interrupt among them, ends the sequence where it arose, silently.
void shutdown(const ToolPaths& tools);

Reply start(const ToolPaths& tools, const std::string&);
Reply emulatorreset(const ToolPaths& tools, const std::string&);
Reply reset(const ToolPaths& tools, const std::string&);

}  // namespace quorbel
