// Where the session bus is: the address that DBUS_SESSION_BUS_ADDRESS names,
// else the socket that a user manager's bus holds in $XDG_RUNTIME_DIR/bus.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace quorbel::desktop {

// The session bus's address: `bus_variable` (DBUS_SESSION_BUS_ADDRESS) when
// it is set and not empty, else "unix:path=" and `runtime_dir`/bus when
// `runtime_dir` (XDG_RUNTIME_DIR) is an absolute path and `is_socket` says
// that a socket is there; none otherwise: there is no session bus.
std::optional<std::string> session_bus_address(
    const char* bus_variable, const char* runtime_dir,
    const std::function<bool(const std::string& path)>& is_socket);

// A value of a D-Bus address ("path=..."), escaped as D-Bus addresses are:
// each byte but [-0-9A-Za-z_/.\*] written as %XX.
std::string address_value(std::string_view value);

// Whether the socket at `path` exists.
bool socket_at(const std::string& path);

}  // namespace quorbel::desktop
