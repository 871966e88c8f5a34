// The agent's JSON replies as the tests expect them, with the version of this
// build (QUORBEL_BUILD_VERSION: CMake reads it from config/config.hpp). The
// tests of /ping/ and of the banner take the version written out in
// expected.hpp instead.
#pragma once

#include <string>

namespace quorbel::testing {

inline const std::string BUILD_VERSION = QUORBEL_BUILD_VERSION;

// {"status": "OK", "version": …}: /ping/, and a command that ran.
inline std::string ok_reply() {
  return R"({"status": "OK", "version": ")" + BUILD_VERSION + R"("})";
}

// {"status": "OK", "device": SERIAL, "version": …}: the device a check reports.
inline std::string device_reply(const std::string& serial) {
  return R"({"status": "OK", "device": ")" + serial + R"(", "version": ")" + BUILD_VERSION +
         R"("})";
}

// {"status": "NO", "version": …}: a check that found no device.
inline std::string no_device_reply() {
  return R"({"status": "NO", "version": ")" + BUILD_VERSION + R"("})";
}

}  // namespace quorbel::testing
