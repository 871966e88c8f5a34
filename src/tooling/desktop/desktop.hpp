// The agent on the person's desktop: a tray icon that says whether a phone
// is ready, with a menu, and notifications when the phone needs the person.
// All of it is on the session bus, through libsystemd's sd-bus, loaded only
// when a session bus is found (DBUS_SESSION_BUS_ADDRESS, or
// $XDG_RUNTIME_DIR/bus); without one, nothing of it runs.
#pragma once

#include "service/base/locations.hpp"

namespace quorbel {

// Once the agent serves: starts the desktop's thread where a session bus is.
// Says one line on standard error at most when it cannot.
void start_desktop(const ToolPaths& tools);

// As the agent ends, before its stops: ends the desktop's thread, and with
// its connection the icon. Does nothing when none runs.
void end_desktop();

}  // namespace quorbel
