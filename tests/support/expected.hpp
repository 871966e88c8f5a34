// What the agent says, as the tests expect it: its version, written out here
// once rather than taken from the agent's own constants. The replies that
// carry it are in agent_replies.hpp.
#pragma once

#include <string_view>

namespace quorbel::testing {

// The agent's version text: 26, 255 and 0, with no build extras.
inline constexpr std::string_view AGENT_VERSION = "26.255.0";

}  // namespace quorbel::testing
