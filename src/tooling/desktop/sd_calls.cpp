/*
 * Fills one table of libsystemd's functions the first time it is needed and hands it out from then
 * on. load_sd_calls() is the checked way in and must succeed before sd() is used.
 */
#include "tooling/desktop/sd_calls.hpp"

#include <mutex>

#include "service/base/libsystemd.hpp"

namespace quorbel::desktop {

namespace {

struct Loaded {
  SdCalls calls;
  std::string error;  // empty when every call was found
};

const Loaded& loaded() {
  static std::once_flag once;
  static Loaded table;
  std::call_once(once, [] {
    const LoadedLibrary& library = libsystemd();
    if (!library.error.empty()) {
      table.error = library.error;
      return;
    }
// Stops at the first missing symbol: once error is set, the remaining lookups are skipped and
// their pointers stay null.
#define QUORBEL_SD_TAKE(name)                                                  \
  if (table.error.empty() && !take_symbol(library, #name, table.calls.name)) { \
    table.error = "libsystemd.so.0 lacks " #name;                              \
  }
    QUORBEL_SD_CALLS(QUORBEL_SD_TAKE)
#undef QUORBEL_SD_TAKE
    if (table.error.empty() &&
        !take_symbol(library, "sd_bus_object_vtable_format", table.calls.vtable_format)) {
      table.error = "libsystemd.so.0 lacks sd_bus_object_vtable_format";
    }
  });
  return table;
}

}  // namespace

const SdCalls* load_sd_calls(std::string& error) {
  const Loaded& table = loaded();
  if (!table.error.empty()) {
    error = table.error;
    return nullptr;
  }
  return &table.calls;
}

// Does not look at the error, so after a failed load the pointers in it may be null.
const SdCalls& sd() {
  return loaded().calls;
}

}  // namespace quorbel::desktop
