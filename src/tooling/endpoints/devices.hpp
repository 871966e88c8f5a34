// Device detection: the endpoints that tell the page which device is ready.
#pragma once

#include <optional>
#include <string>

#include "service/base/locations.hpp"
#include "service/base/reply.hpp"

namespace quorbel {

// Lists the devices through adb and returns the first ready emulator
// (`emulator` true) or USB device. When adb fails, says so on the console and
// returns none.
std::optional<std::string> checkrunning(const ToolPaths& tools, bool emulator);

// {"status": "OK", "device": serial, "version": …} or {"status": "NO", "version": …}.
Reply device_check_reply(const std::optional<std::string>& serial);

Reply ucheck(const ToolPaths& tools, const std::string&);
Reply utest(const ToolPaths& tools, const std::string&);
Reply echeck(const ToolPaths& tools, const std::string&);

}  // namespace quorbel
