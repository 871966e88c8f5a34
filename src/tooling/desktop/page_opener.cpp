/*
 * Builds a shell line that starts xdg-open detached from the agent, and runs it with a time limit.
 * The caller gathers the display entries, passes them to open_page_line() and hands the result to
 * run_opener(), which reports failures on the console instead of throwing them on.
 */
#include "tooling/desktop/page_opener.hpp"

#include <chrono>
#include <exception>

#include "service/base/console.hpp"
#include "tooling/commands/runner.hpp"
#include "tooling/commands/shell_quote.hpp"

namespace quorbel::desktop {

namespace {

using namespace std::chrono_literals;

// setsid returns as soon as it has forked.
constexpr auto OPENER_LIMIT = 10s;

}  // namespace

// The "=" is part of each prefix, so the whole name must match: "DISPLAY=:0" passes,
// "DISPLAY_MODE=1" does not.
bool display_entry(std::string_view entry) {
  for (const std::string_view name : {"DISPLAY=", "WAYLAND_DISPLAY=", "XAUTHORITY="}) {
    if (entry.starts_with(name)) return true;
  }
  return false;
}

std::string open_page_line(std::string_view address, const std::vector<std::string>& display,
                           bool own_scope) {
  std::string line = "exec env";
  for (const auto& entry : display) {
    if (display_entry(entry)) line += " " + shell_quote(entry);
  }
  // Follows the assignments because env takes those first and treats the next word as the command;
  // with no entries, env just runs setsid.
  line += " setsid --fork";
  if (own_scope) line += " systemd-run --user --scope --quiet --collect --";
  line += " xdg-open " + shell_quote(address) + " </dev/null >/dev/null 2>&1";
  return line;
}

void run_opener(const std::string& line) {
  try {
    const BoundedRun run = run_bounded(line, OPENER_LIMIT);
    if (run.status != 0) {
      complain("Could not open the status page with xdg-open: it ended with status " +
               std::to_string(run.status));
    }
  } catch (const CommandInterrupted&) {
    // The agent stops.
  } catch (const std::exception& failure) {
    complain(std::string("Could not open the status page with xdg-open: ") + failure.what());
  }
}

}  // namespace quorbel::desktop
