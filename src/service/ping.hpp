// The liveness probe.
#pragma once

#include <string>

#include "service/locations.hpp"
#include "service/reply.hpp"

namespace quorbel {

// {"status": "OK", "version": …}; does nothing else.
Reply ping(const ToolPaths& tools, const std::string&);

}  // namespace quorbel
