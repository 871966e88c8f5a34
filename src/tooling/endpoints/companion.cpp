#include "tooling/endpoints/companion.hpp"

#include "service/base/console.hpp"
#include "tooling/commands/commands.hpp"
#include "tooling/commands/runner.hpp"
#include "tooling/watch/device_watch.hpp"

namespace quorbel {

Reply replstart(const ToolPaths& tools, const std::string& device) {
  say("Device = " + console_safe(device));
  // adb echoes the serial in its complaints: its standard error is escaped
  // too, the serial wherever it appears as on the line above.
  try {
    runcheck_escaping_errors(commands::forward_port(tools, device), device);
    // Case-sensitive, and anything may follow: "emulatorX" gets the key too.
    if (device.starts_with("emulator")) {
      runcheck_escaping_errors(commands::press_menu_key(tools, device), device);
    }
    runcheck_escaping_errors(commands::start_companion(tools, device), device);
  } catch (const CommandFailed& failure) {
    note_device_request();
    say("Problem starting companion app : status " + std::to_string(failure.exitstatus));
    return empty_reply_without_cross_origin();
  }
  // The page asked for the device, and adb may have started its server: the
  // desktop's watch looks at it.
  note_device_request();
  return empty_reply();
}

}  // namespace quorbel
