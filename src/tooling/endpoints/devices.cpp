#include "tooling/endpoints/devices.hpp"

#include "service/base/console.hpp"
#include "service/base/version.hpp"
#include "tooling/adb/device_list.hpp"
#include "tooling/commands/commands.hpp"
#include "tooling/commands/runner.hpp"
#include "tooling/watch/device_watch.hpp"

namespace quorbel {

std::optional<std::string> checkrunning(const ToolPaths& tools, bool emulator) {
  std::string output;
  try {
    output = runcheck(commands::list_devices(tools));
  } catch (const CommandFailed& failure) {
    note_device_request();
    say("Problem checking for devices : status " + std::to_string(failure.exitstatus));
    return std::nullopt;
  }
  // The page asked for a device, and adb may have started its server: the
  // desktop's watch looks at it. The answer is what adb said, as ever.
  note_device_request();
  return find_ready_device(output, emulator);
}

Reply device_check_reply(const std::optional<std::string>& serial) {
  if (serial) return json_reply({{"status", "OK"}, {"device", *serial}, {"version", VERSION}});
  return json_reply({{"status", "NO"}, {"version", VERSION}});
}

Reply ucheck(const ToolPaths& tools, const std::string&) {
  return device_check_reply(checkrunning(tools, false));
}

Reply utest(const ToolPaths& tools, const std::string&) {
  return device_check_reply(checkrunning(tools, false));
}

Reply echeck(const ToolPaths& tools, const std::string&) {
  return device_check_reply(checkrunning(tools, true));
}

}  // namespace quorbel
