// Opening the status page in the person's browser with xdg-open, where the
// desktop portal is not there to do it. The command runs through the
// agent's runner, in a session of its own (setsid --fork), so that what it
// starts is the person's: neither a Ctrl-C at the agent's console nor the
// agent's stops reach it; under the agent's service, in a scope of its own
// too (systemd-run --user --scope), out of the service's control group,
// which the service manager empties as the agent ends.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace quorbel::desktop {

// Whether the environment entry "NAME=value" is one that says where the
// person's display is (DISPLAY, WAYLAND_DISPLAY, XAUTHORITY): the service
// starts before the session tells the manager of it, so these are taken
// from the manager as the page is opened.
bool display_entry(std::string_view entry);

// The command line that opens `address`, with `display` (display entries)
// set for xdg-open, in a scope of its own when `own_scope`.
std::string open_page_line(std::string_view address, const std::vector<std::string>& display,
                           bool own_scope);

// Runs the line through the runner, waiting only for the fork; says on
// standard error when it failed. Not on the bus's thread.
void run_opener(const std::string& line);

}  // namespace quorbel::desktop
