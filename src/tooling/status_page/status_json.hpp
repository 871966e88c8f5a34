// The status page's facts as JSON, for scripts.
#pragma once

#include <string>

#include "tooling/status/status_facts.hpp"

namespace quorbel {

std::string status_json(const StatusFacts& facts);

}  // namespace quorbel
