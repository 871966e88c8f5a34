#include "tooling/endpoints/endpoints.hpp"

#include "service/base/ping.hpp"
#include "tooling/endpoints/companion.hpp"
#include "tooling/endpoints/devices.hpp"
#include "tooling/endpoints/emulator_control.hpp"
#include "tooling/status_page/status_page.hpp"

namespace quorbel {

namespace {

constexpr Endpoint ENDPOINTS[] = {
    {.path = "/ping/", .serving = Serving::AT_ONCE, .handler = &reply_of<ping>},
    {.path = "/ucheck/", .serving = Serving::COMMANDS, .handler = &reply_of<ucheck>},
    {.path = "/utest/", .serving = Serving::COMMANDS, .handler = &reply_of<utest>},
    {.path = "/echeck/", .serving = Serving::COMMANDS, .handler = &reply_of<echeck>},
    {.path = "/replstart/",
     .match = PathMatch::PREFIX,
     .serving = Serving::COMMANDS,
     .handler = &reply_of<replstart>},
    {.path = "/start/", .serving = Serving::COMMANDS, .handler = &reply_of<start>},
    {.path = "/emulatorreset/", .serving = Serving::COMMANDS, .handler = &reply_of<emulatorreset>},
    {.path = "/reset/", .serving = Serving::OWN_WORKERS, .handler = &reply_of<reset>},
    // The status page, for a person's browser on this computer.
    {.path = "/",
     .serving = Serving::DEFERRED,
     .audience = Audience::THIS_COMPUTER,
     .deferred = &status_page},
    {.path = "/status.json",
     .serving = Serving::DEFERRED,
     .audience = Audience::THIS_COMPUTER,
     .deferred = &status_json_page},
    {.path = "/status.js",
     .serving = Serving::AT_ONCE,
     .handler = &reply_of<status_script>,
     .audience = Audience::THIS_COMPUTER},
    {.path = "/status.css",
     .serving = Serving::AT_ONCE,
     .handler = &reply_of<status_style>,
     .audience = Audience::THIS_COMPUTER},
};

}  // namespace

std::span<const Endpoint> agent_endpoints() {
  return ENDPOINTS;
}

}  // namespace quorbel
