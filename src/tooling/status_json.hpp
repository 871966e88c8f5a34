// The status page's facts as JSON, for scripts and for the page's own refresh.
#pragma once

#include <string>

#include "tooling/status_facts.hpp"

namespace quorbel {

// Verdicts by name: "reported_usb", "reported_emulator", "hidden_behind_earlier",
// "serial_not_reported", "unauthorized", "no_permissions", "offline", "other_state".
std::string verdict_name(Verdict verdict);

std::string status_json(const StatusFacts& facts);

}  // namespace quorbel
