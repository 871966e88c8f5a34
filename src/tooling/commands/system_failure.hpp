// A failed system call, thrown as std::system_error with the call's name.
#pragma once

#include <system_error>

namespace quorbel {

[[noreturn]] inline void fail(int error, const char* what) {
  throw std::system_error(error, std::generic_category(), what);
}

// For the calls that return their error number rather than set errno
// (pthread_create, through start_small_thread).
inline void check(int error, const char* what) {
  if (error != 0) fail(error, what);
}

}  // namespace quorbel
