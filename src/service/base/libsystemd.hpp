// libsystemd, loaded at run time: the agent links no library of systemd's, so
// that an agent that needs none of it (started from a console, with no
// session bus) does not carry libsystemd and the libraries it brings (about
// 1 MB resident). The library is loaded once, by whichever of its users asks
// first, and kept for the life of the process; each user takes the calls it
// needs into a table of its own.
#pragma once

#include <dlfcn.h>

#include <string>

namespace quorbel {

struct LoadedLibrary {
  void* handle = nullptr;  // null when it could not be loaded
  std::string error;       // why it could not be loaded; empty when loaded
};

// libsystemd.so.0, loaded on the first call. Safe from any thread.
const LoadedLibrary& libsystemd();

// Takes the symbol `name` of `library` into `into` (a function pointer, or a
// pointer to the library's data); false when the library lacks it.
template <typename Pointer>
bool take_symbol(const LoadedLibrary& library, const char* name, Pointer& into) {
  into =
      library.handle != nullptr ? reinterpret_cast<Pointer>(dlsym(library.handle, name)) : nullptr;
  return into != nullptr;
}

}  // namespace quorbel
