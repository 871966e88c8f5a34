// Every command line the agent hands to the shell, each written once. The
// tool's path and the device serial are quoted, so that neither a tools folder
// nor a serial can change what the shell runs; all other words are fixed.
// Each line starts with "exec": the shell becomes the tool.
#pragma once

#include <string>
#include <string_view>

#include "service/base/locations.hpp"

namespace quorbel::commands {

// adb devices: the device list.
std::string list_devices(const ToolPaths& tools);

// adb devices -l: the device list with each device's details.
std::string list_devices_long(const ToolPaths& tools);

// adb version: the version lines of the adb that the tools folder's adb runs.
std::string adb_version(const ToolPaths& tools);

// What the device's package manager says of one package (installed, version).
std::string describe_package(const ToolPaths& tools, std::string_view serial,
                             std::string_view package);

// Forwards the computer's TCP port 8001 to port 8001 of the device.
std::string forward_port(const ToolPaths& tools, std::string_view serial);

// Sends the device the menu key, key event 82.
std::string press_menu_key(const ToolPaths& tools, std::string_view serial);

// Asks the device's activity manager to start the companion app.
std::string start_companion(const ToolPaths& tools, std::string_view serial);

// Stops the adb server.
std::string kill_adb_server(const ToolPaths& tools);

// The three emulator scripts.
std::string kill_emulator(const ToolPaths& tools);
std::string run_emulator(const ToolPaths& tools);
std::string reset_emulator(const ToolPaths& tools);

// run-emulator's check mode: says what it would start, or why not; starts nothing.
std::string check_emulator(const ToolPaths& tools);

}  // namespace quorbel::commands
