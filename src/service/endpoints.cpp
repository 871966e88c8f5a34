/*
 * Holds the table that pairs each path with its handler and its way of being served. A FrameState
 * made from it calls the AT_ONCE handlers once, while it is built, with an empty argument, and
 * keeps the replies. A handler whose answer depends on the request or changes over time therefore
 * belongs under COMMANDS.
 */
#include "service/endpoints.hpp"

#include "service/ping.hpp"
#include "service/status_page.hpp"
#include "tooling/companion.hpp"
#include "tooling/devices.hpp"
#include "tooling/emulator_control.hpp"

namespace quorbel {

namespace {

constexpr Endpoint ENDPOINTS[] = {
    {"/ping/", false, Serving::AT_ONCE, &ping},
    {"/ucheck/", false, Serving::COMMANDS, &ucheck},
    {"/utest/", false, Serving::COMMANDS, &utest},
    {"/echeck/", false, Serving::COMMANDS, &echeck},
    {"/replstart/", true, Serving::COMMANDS, &replstart},
    {"/start/", false, Serving::COMMANDS, &start},
    {"/emulatorreset/", false, Serving::COMMANDS, &emulatorreset},
    {"/reset/", false, Serving::COMMANDS, &reset},
    // The status page, for a person's browser on this computer.
    {"/", false, Serving::COMMANDS, &status_page, true},
    {"/status.json", false, Serving::COMMANDS, &status_json_page, true},
    {"/status.js", false, Serving::AT_ONCE, &status_script, true},
    {"/status.css", false, Serving::AT_ONCE, &status_style, true},
};

}  // namespace

std::span<const Endpoint> agent_endpoints() {
  return ENDPOINTS;
}

}  // namespace quorbel
