// The status page's look-ups, shared: a page request that arrives while a
// look-up runs waits for that one instead of starting its own, so that any
// number of page requests at once run one set of commands at a time, and no
// request holds a thread while it waits.
#pragma once

#include <functional>

#include "service/base/locations.hpp"
#include "tooling/status/status_facts.hpp"

namespace quorbel {

struct StatusLookup {
  const StatusFacts* facts = nullptr;  // none: the look-up failed
  bool interrupted = false;            // the agent is being interrupted
};

// Calls `done` once, from the look-up's own thread (or at once when no thread
// can be made), with the facts of the look-up that runs now or of a new one.
// `tools` are the agent's own, kept until it ends: a new look-up's thread
// reads them.
void look_up_status(const ToolPaths& tools, std::function<void(const StatusLookup&)> done);

}  // namespace quorbel
