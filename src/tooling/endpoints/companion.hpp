// Companion launch: forward port 8001 to the device and start the companion app.
#pragma once

#include <string>

#include "service/base/locations.hpp"
#include "service/base/reply.hpp"

namespace quorbel {

// `device` is the serial from the path, handed to adb unchanged.
Reply replstart(const ToolPaths& tools, const std::string& device);

}  // namespace quorbel
