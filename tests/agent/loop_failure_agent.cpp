// The agent as src/main.cpp makes it, but its HTTP loops fail twice as they
// start serving: a hook that each loop runs throws past every connection's
// edge, on the first two of its calls, whichever loops run them.
#include <atomic>
#include <stdexcept>

#include "service/agent/startup.hpp"
#include "tooling/commands/runner.hpp"
#include "tooling/endpoints/emulator_control.hpp"
#include "tooling/endpoints/endpoints.hpp"

namespace {

std::atomic<int> loop_hook_calls{0};

void fail_two_loops(quorbel::FrameHooks& hooks) {
  hooks.in_loop = [] {
    if (loop_hook_calls.fetch_add(1) < 2) throw std::runtime_error("a loop fails");
  };
}

}  // namespace

int main(int argc, char** argv) {
  return quorbel::run_agent(
      argc, argv,
      {quorbel::agent_endpoints(), &quorbel::shutdown, &quorbel::interrupt_commands,
       &quorbel::allow_commands_through, &fail_two_loops});
}
