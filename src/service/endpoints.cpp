#include "service/endpoints.hpp"

#include "service/ping.hpp"
#include "tooling/companion.hpp"
#include "tooling/devices.hpp"
#include "tooling/emulator_control.hpp"

namespace quorbel {

namespace {

constexpr Endpoint ENDPOINTS[] = {
    {"/ping/", false, &ping},
    {"/ucheck/", false, &ucheck},
    {"/utest/", false, &utest},
    {"/echeck/", false, &echeck},
    {"/replstart/", true, &replstart},
    {"/start/", false, &start},
    {"/emulatorreset/", false, &emulatorreset},
    {"/reset/", false, &reset},
};

}  // namespace

std::span<const Endpoint> agent_endpoints() {
  return ENDPOINTS;
}

}  // namespace quorbel
