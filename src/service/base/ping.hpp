// The liveness probe.
#pragma once

#include <string>

#include "service/base/locations.hpp"
#include "service/base/reply.hpp"

namespace quorbel {

// {"status": "OK", "version": …}; does nothing else.
Reply ping(const ToolPaths& tools, const std::string&);

}  // namespace quorbel
