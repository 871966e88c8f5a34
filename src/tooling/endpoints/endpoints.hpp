// The agent's endpoint table.
#pragma once

#include <span>
#include <string>

#include "service/base/endpoint.hpp"
#include "tooling/commands/runner.hpp"

namespace quorbel {

// An operation as a handler of the table: its reply, or no answer when an
// interrupt ended (or kept from starting) one of its commands.
template <Reply (*operation)(const ToolPaths&, const std::string&)>
Outcome reply_of(const ToolPaths& tools, const std::string& rest) {
  try {
    return operation(tools, rest);
  } catch (const CommandInterrupted&) {
    return std::nullopt;
  }
}

std::span<const Endpoint> agent_endpoints();

}  // namespace quorbel
