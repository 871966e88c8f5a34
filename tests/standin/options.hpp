// The stand-in's command line.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "responder.hpp"

namespace quorbel::standin {

struct Options {
  // The console port; the adb transport listens on the next one. Nothing:
  // any free pair of ports.
  std::optional<uint16_t> console_port = 5554;
  uint16_t adb_server_port = 5037;  // the server told about the device at start
  bool announce = true;
  std::optional<std::string> log;  // shell commands go here, one per line
  std::chrono::milliseconds boot_delay{0};
  std::vector<ExitRule> exit_rules;
  // Device port -> local port for tcp: streams. A device port not listed
  // goes to the same local port, except 8001, which goes to the stand-in's
  // own echo service unless listed.
  std::map<uint16_t, uint16_t> port_map;
  std::string avd = "quorbel_standin";
  std::map<std::string, std::string> packages;  // installed: name -> versionName
  // Asks every host to authenticate and accepts none of its keys, as a phone
  // does until the person allows USB debugging: adb lists it "unauthorized".
  bool unauthorized = false;
  bool operator==(const Options&) const = default;
};

struct UsageError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

std::string usage();

// `server_port_env` is $ANDROID_ADB_SERVER_PORT (null when unset): the
// default for --adb-server-port, as for a real emulator.
Options parse_options(const std::vector<std::string_view>& args, const char* server_port_env);

}  // namespace quorbel::standin
