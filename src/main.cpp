// The Quorbel agent: serves the page's requests on 127.0.0.1:8004 until it is
// interrupted, then stops the emulator and the adb server. The one place
// where the endpoint frame and the device tooling meet.
#include "service/startup.hpp"
#include "tooling/emulator_control.hpp"
#include "tooling/endpoints.hpp"
#include "tooling/runner.hpp"

int main(int argc, char** argv) {
  return quorbel::run_agent(argc, argv,
                            {quorbel::agent_endpoints(), &quorbel::shutdown,
                             &quorbel::interrupt_commands, &quorbel::allow_commands_through});
}
