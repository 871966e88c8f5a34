#include "tooling/endpoints.hpp"

#include "service/ping.hpp"
#include "tooling/companion.hpp"
#include "tooling/devices.hpp"
#include "tooling/emulator_control.hpp"
#include "tooling/status_page.hpp"

namespace quorbel {

namespace {

constexpr Endpoint ENDPOINTS[] = {
    {"/ping/", false, Serving::AT_ONCE, &answer<ping>},
    {"/ucheck/", false, Serving::COMMANDS, &answer<ucheck>},
    {"/utest/", false, Serving::COMMANDS, &answer<utest>},
    {"/echeck/", false, Serving::COMMANDS, &answer<echeck>},
    {"/replstart/", true, Serving::COMMANDS, &answer<replstart>},
    {"/start/", false, Serving::COMMANDS, &answer<start>},
    {"/emulatorreset/", false, Serving::COMMANDS, &answer<emulatorreset>},
    {"/reset/", false, Serving::AHEAD, &answer<reset>},
    // The status page, for a person's browser on this computer.
    {"/", false, Serving::DEFERRED, nullptr, true, &status_page},
    {"/status.json", false, Serving::DEFERRED, nullptr, true, &status_json_page},
    {"/status.js", false, Serving::AT_ONCE, &answer<status_script>, true},
    {"/status.css", false, Serving::AT_ONCE, &answer<status_style>, true},
};

}  // namespace

std::span<const Endpoint> agent_endpoints() {
  return ENDPOINTS;
}

}  // namespace quorbel
