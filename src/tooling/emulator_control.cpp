#include "tooling/emulator_control.hpp"

#include "service/console.hpp"
#include "service/version.hpp"
#include "tooling/commands.hpp"
#include "tooling/runner.hpp"

namespace quorbel {

namespace {

void stop(const std::string& command_line, std::string_view done, std::string_view problem) {
  try {
    runcheck(command_line);
    say(done);
  } catch (const CommandFailed& failure) {
    say(std::string(problem) + " " + std::to_string(failure.exitstatus));
  }
}

}  // namespace

void killemulator(const ToolPaths& tools) {
  stop(commands::kill_emulator(tools), "Killed emulator", "Problem stopping emulator : status");
}

void killadb(const ToolPaths& tools) {
  stop(commands::kill_adb_server(tools), "Killed adb", "Problem stopping adb : status");
}

void shutdown(const ToolPaths& tools) {
  try {
    killemulator(tools);
    killadb(tools);
  } catch (...) {
    // Swallowed without a line: the sequence ends where the failure arose.
  }
}

Reply start(const ToolPaths& tools, const std::string&) {
  runwait(commands::run_emulator(tools));
  return empty_reply();
}

Reply emulatorreset(const ToolPaths& tools, const std::string&) {
  runwait(commands::reset_emulator(tools));
  return empty_reply();
}

Reply reset(const ToolPaths& tools, const std::string&) {
  shutdown(tools);
  return json_reply({{"status", "OK"}, {"version", VERSION}});
}

}  // namespace quorbel
