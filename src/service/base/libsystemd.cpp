/*
 * Loads the library on first use and keeps the handle or the failure's reason; a failed load is
 * not tried again.
 */
#include "service/base/libsystemd.hpp"

#include <mutex>

namespace quorbel {

const LoadedLibrary& libsystemd() {
  static constexpr const char* NAME = "libsystemd.so.0";
  static std::once_flag once;
  static LoadedLibrary loaded;
  std::call_once(once, [] {
    loaded.handle = dlopen(NAME, RTLD_NOW | RTLD_LOCAL);
    if (loaded.handle == nullptr) {
      const char* why = dlerror();
      loaded.error = why != nullptr ? why : NAME;
    }
  });
  return loaded;
}

}  // namespace quorbel
