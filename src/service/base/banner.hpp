// The seven lines the agent prints when it starts.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "service/base/locations.hpp"

namespace quorbel {

std::vector<std::string> banner_lines(std::string_view version, std::string_view machine,
                                      const ToolPaths& tools);

// The machine field of uname, empty when the system names none.
std::string machine_name();

}  // namespace quorbel
