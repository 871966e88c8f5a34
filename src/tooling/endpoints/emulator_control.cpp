#include "tooling/endpoints/emulator_control.hpp"

#include <unistd.h>

#include <cstdlib>

#include "service/base/accounts.hpp"
#include "service/base/console.hpp"
#include "service/base/version.hpp"
#include "tooling/adb/adb_server.hpp"
#include "tooling/adb/adb_server_owner.hpp"
#include "tooling/commands/commands.hpp"
#include "tooling/commands/runner.hpp"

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

std::string left_running_text(std::uint16_t port, const std::optional<uid_t>& uid) {
  const std::string server = "Left the adb server on port " + std::to_string(port) + " running: ";
  if (!uid) return server + "could not tell which account it runs as";
  return server + "it runs as another account, " + account_text(*uid, login_name(*uid));
}

void killemulator(const ToolPaths& tools) {
  stop(commands::kill_emulator(tools), "Killed emulator", "Problem stopping emulator : status");
}

void killadb(const ToolPaths& tools) {
  // adb kill-server stops whatever server answers on adb's port: another
  // account's is not the agent's to stop.
  const std::uint16_t port = adb_server_port(std::getenv("ANDROID_ADB_SERVER_PORT"));
  const ServerOwner owner =
      adb_server_owner(port, std::chrono::steady_clock::now() + SERVER_OWNER_AT_MOST);
  if (someone_elses(owner, getuid())) {
    say(left_running_text(port, owner.uid));
    return;
  }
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
