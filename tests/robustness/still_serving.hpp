// The check the robustness tests make after each thing they throw at the
// agent: it still runs and still serves.
#pragma once

#include <optional>
#include <string>

#include "agent_fixture.hpp"

namespace quorbel::testing {

// The agent still runs and answers /ping/ over a fresh connection; when
// `ucheck_serial` is given, /ucheck/ also reports that device (the test's fake
// adb lists it), so a command still runs too. `what` says what happened to
// the agent, for the failure messages.
void expect_still_serving(Agent& agent, const std::string& what,
                          const std::optional<std::string>& ucheck_serial = std::nullopt);

}  // namespace quorbel::testing
