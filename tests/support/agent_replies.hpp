// The agent's JSON replies as the tests expect them, with the version written
// out in expected.hpp.
#pragma once

#include <string>

#include "expected.hpp"

namespace quorbel::testing {

// The agent's version, and its package's.
inline const std::string BUILD_VERSION{AGENT_VERSION};

// {"status": "OK", "version": …}: the body of every /ping/ reply, as the
// agent's manual page and README give it, and of a command that ran.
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
