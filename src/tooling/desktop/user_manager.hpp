// The calls to the account's service manager on the session bus
// (org.freedesktop.systemd1, the user manager): whether the agent's units
// start at login (not masked), masking and unmasking them, which unit the
// agent runs as, stopping its socket, and the environment the manager gives
// its services. Each call is sent without waiting and answers its handler
// on the bus's thread, within a time limit.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "tooling/desktop/sd_calls.hpp"

namespace quorbel::desktop {

// The package's user units (debian/quorbel-agent.user.*); the service
// Requires= the socket.
inline constexpr const char* SERVICE_UNIT = "quorbel-agent.service";
inline constexpr const char* SOCKET_UNIT = "quorbel-agent.socket";

// Whether a unit file state (GetUnitFileState) is a mask.
bool masked(const std::string& unit_file_state);

// Whether the agent starts at login: neither unit is masked. None when the
// manager did not answer for both (no manager, no such units).
void read_start_at_login(sd_bus* bus, std::function<void(std::optional<bool>)> done);

// Masks both units (on: false) or unmasks them (on: true), then has the
// manager reload; `done` gets whether both steps succeeded.
void set_start_at_login(sd_bus* bus, bool on, std::function<void(bool)> done);

// Whether this process runs as the agent's service (GetUnitByPID); false
// also when no manager answers.
void runs_as_service(sd_bus* bus, std::function<void(bool)> done);

// Stops the socket unit, which stops the service with it; `done` gets
// whether the manager took the job.
void stop_socket(sd_bus* bus, std::function<void(bool)> done);

// The manager's environment for its services, as NAME=value entries; none
// when it did not answer.
void manager_environment(sd_bus* bus,
                         std::function<void(std::optional<std::vector<std::string>>)> done);

}  // namespace quorbel::desktop
