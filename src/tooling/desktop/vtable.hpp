// The first entry of an object's table of members for sd-bus, made at run
// time: it points to libsystemd's format number, which the library, loaded
// at run time, alone holds.
#pragma once

#include "tooling/desktop/sd_calls.hpp"

namespace quorbel::desktop {

inline sd_bus_vtable vtable_start() {
  sd_bus_vtable start{};
  start.type = _SD_BUS_VTABLE_START;
  start.flags = 0;
  start.x.start.element_size = sizeof(sd_bus_vtable);
  start.x.start.features = _SD_BUS_VTABLE_PARAM_NAMES;
  start.x.start.vtable_format_reference = sd().vtable_format;
  return start;
}

}  // namespace quorbel::desktop
