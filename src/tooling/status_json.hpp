// The status page's facts as JSON, for scripts and for the page's own refresh.
#pragma once

#include <string>

#include "tooling/status_facts.hpp"

namespace quorbel {

std::string status_json(const StatusFacts& facts);

}  // namespace quorbel
