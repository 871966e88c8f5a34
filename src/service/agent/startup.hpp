// The agent's life: forms the constants, prints the banner, serves the
// endpoint table on 127.0.0.1:8004 until an end signal, and runs the work's
// shutdown. What the agent serves and what it stops as it ends are
// given by the caller. A second end signal ends the command that runs and
// with it the stop; should the stop still not end (a console that takes no
// lines holds it), the process ends without it.
#pragma once

#include <span>

#include "service/base/endpoint.hpp"
#include "service/base/locations.hpp"
#include "service/http/frame_hooks.hpp"

namespace quorbel {

// The work the agent serves, given by its caller: the endpoint table, and how
// its commands are interrupted, let through again and cleaned up at the end.
struct AgentWork {
  std::span<const Endpoint> endpoints;
  // Run once as the agent ends: stops what its commands may have left running.
  void (*shutdown)(const ToolPaths& tools);
  // Ends every running command at once; called on each end signal, from the
  // thread that takes them, and once on a failure that left a loop.
  void (*interrupt_commands)();
  // Lets commands run again unless more than `interrupts` interrupts came.
  void (*allow_commands_through)(int interrupts);
  // Test builds only: sets the frame's test hooks (a loop that fails, say).
  void (*frame_test_hooks)(FrameHooks& hooks) = nullptr;
  // Called once the agent serves, on the main thread: starts what runs
  // beside the frame for as long as the agent serves (the desktop's icon).
  void (*serving)(const ToolPaths& tools) = nullptr;
  // Called once as the agent ends, after `serving` and before the stops:
  // ends what `serving` started.
  void (*ending)() = nullptr;
};

// Runs the agent to its end and returns the process's exit status.
int run_agent(int argc, char** argv, const AgentWork& work);

}  // namespace quorbel
