// What the agent says, as the tests expect it: its version and the reply of
// /ping/, written out here once rather than taken from the agent's own
// constants.
#pragma once

#include <string>
#include <string_view>

namespace quorbel::testing {

// The agent's version text: 26, 255 and 0, with no build extras.
inline constexpr std::string_view AGENT_VERSION = "26.255.0";

// The body of every /ping/ reply.
inline const std::string PING_BODY =
    R"({"status": "OK", "version": ")" + std::string(AGENT_VERSION) + R"("})";

}  // namespace quorbel::testing
