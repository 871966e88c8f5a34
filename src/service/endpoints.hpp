// The agent's endpoint table.
#pragma once

#include <span>

#include "service/routing.hpp"

namespace quorbel {

std::span<const Endpoint> agent_endpoints();

}  // namespace quorbel
