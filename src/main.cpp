// The Quorbel agent: serves the page's requests on 127.0.0.1:8004 until it is
// interrupted, then stops the emulator and the adb server. The one place
// where the endpoint frame and the device tooling meet.
#include "service/agent/startup.hpp"
#include "tooling/commands/runner.hpp"
#include "tooling/endpoints/emulator_control.hpp"
#include "tooling/endpoints/endpoints.hpp"

int main(int argc, char** argv) {
  return quorbel::run_agent(argc, argv,
                            {quorbel::agent_endpoints(), &quorbel::shutdown,
                             &quorbel::interrupt_commands, &quorbel::allow_commands_through});
}
