// The Quorbel agent: serves the page's requests on 127.0.0.1:8004 until it is
// interrupted, then stops the emulator and the adb server; meanwhile it shows
// on the desktop where there is a session bus. The one place where the
// endpoint frame and the device tooling meet.
#include "service/agent/startup.hpp"
#include "tooling/commands/runner.hpp"
#include "tooling/desktop/desktop.hpp"
#include "tooling/endpoints/emulator_control.hpp"
#include "tooling/endpoints/endpoints.hpp"

int main(int argc, char** argv) {
  return quorbel::run_agent(argc, argv,
                            {.endpoints = quorbel::agent_endpoints(),
                             .shutdown = &quorbel::shutdown,
                             .interrupt_commands = &quorbel::interrupt_commands,
                             .allow_commands_through = &quorbel::allow_commands_through,
                             .serving = &quorbel::start_desktop,
                             .ending = &quorbel::end_desktop});
}
