#include "tooling/status_facts.hpp"

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <future>

#include "config.hpp"
#include "service/banner.hpp"
#include "service/version.hpp"
#include "tooling/commands.hpp"

namespace quorbel {

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

ToolFact tool_fact(std::string name, std::string path) {
  ToolFact fact;
  fact.name = std::move(name);
  fact.path = std::move(path);
  fact.exists = access(fact.path.c_str(), F_OK) == 0;
  fact.executable = fact.exists && access(fact.path.c_str(), X_OK) == 0;
  return fact;
}

// The folder that the environment variable names, with symbolic links
// resolved; empty when it is unset or empty.
std::string resolved_env(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || *value == '\0') return {};
  std::error_code error;
  const auto resolved = std::filesystem::weakly_canonical(value, error);
  return error ? std::string(value) : resolved.string();
}

// Runs the line on a thread of its own with the time left before `deadline`.
std::future<BoundedRun> start(std::string line, milliseconds per_command,
                              Clock::time_point deadline) {
  return std::async(std::launch::async, [line = std::move(line), per_command, deadline] {
    const auto left = std::chrono::duration_cast<milliseconds>(deadline - Clock::now());
    return run_bounded(line, std::clamp(left, milliseconds(0), per_command));
  });
}

// Waits for every future, then returns the results; an interrupt seen by any
// of them is thrown only after all have ended.
std::vector<BoundedRun> wait_all(std::vector<std::future<BoundedRun>>& futures) {
  std::vector<BoundedRun> runs;
  std::exception_ptr first_failure;
  for (auto& future : futures) {
    try {
      runs.push_back(future.get());
    } catch (...) {
      if (!first_failure) first_failure = std::current_exception();
      runs.emplace_back();
    }
  }
  if (first_failure) std::rethrow_exception(first_failure);
  return runs;
}

void take_adb_version(StatusFacts& facts, const BoundedRun& run) {
  facts.adb_look_up = look_up_outcome(run);
  if (!facts.adb_look_up.ok) return;
  facts.adb = parse_adb_version(run.output);
  facts.adb.source = adb_source(facts.adb.installed_as, resolved_env("ANDROID_HOME"),
                                resolved_env("ANDROID_SDK_ROOT"));
}

}  // namespace

std::string two_adb_versions_text(const StatusFacts& facts) {
  const auto& server = facts.adb_server;
  const std::string port = std::to_string(server.port);
  return "Two adb versions are restarting each other's server: the adb server on port " + port +
         " is version " + std::to_string(server.version.value_or(0)) +
         (server.holder.empty() ? "" : " (" + server.holder + ")") +
         ", while the tools folder's adb is version " +
         std::to_string(client_version(facts.adb.version).value_or(0)) +
         ". Each adb command of one kills the other's server, so devices come and go. "
         "Point ANDROID_HOME at the Android SDK whose adb runs that server (for an agent that "
         "its socket unit starts, in your user manager's environment: systemctl --user "
         "set-environment ANDROID_HOME=/path/to/sdk, or Environment= in the unit), or stop "
         "the other adb (Android Studio, or another SDK's adb). This page ran no adb command, "
         "so as not to kill that server.";
}

LookUp look_up_outcome(const BoundedRun& run) {
  if (run.timed_out) return {false, "did not answer in time"};
  if (run.status != 0) return {false, "ended with status " + std::to_string(run.status)};
  return {true, {}};
}

DeviceFact device_fact(DeviceRecord record, const Reported& reported, bool plain_list_ok) {
  DeviceFact fact;
  fact.record = std::move(record);
  fact.advised = plain_list_ok;
  if (plain_list_ok) fact.advice = advise(fact.record, reported);
  return fact;
}

std::string verdict_of(const DeviceFact& fact) {
  return fact.advised ? verdict_name(fact.advice.verdict) : "unknown";
}

std::string advice_of(const DeviceFact& fact) {
  return fact.advised ? fact.advice.text : "unknown: the plain device list did not answer";
}

StatusFacts collect_status(const ToolPaths& tools, milliseconds per_command, milliseconds overall) {
  const auto deadline = Clock::now() + overall;
  StatusFacts facts;
  facts.version = VERSION;
  facts.architecture = machine_name();
  facts.tools_folder = tools.PLATDIR;
  facts.tools = {tool_fact("adb", tools.ADB), tool_fact("run-emulator", tools.RUN_EMULATOR),
                 tool_fact("reset-emulator", tools.RESET_EMULATOR),
                 tool_fact("kill-emulator", tools.KILL_EMULATOR)};
  facts.companion_package = std::string(package_of(config::COMPANION_COMPONENT));

  // Before any adb command: an adb server of another version would be killed
  // by it. `adb version` asks no server.
  facts.adb_server =
      look_at_adb_server(adb_server_port(std::getenv("ANDROID_ADB_SERVER_PORT")), per_command);
  if (facts.adb_server.version) {
    take_adb_version(facts, start(commands::adb_version(tools), per_command, deadline).get());
    const auto ours = client_version(facts.adb.version);
    if (ours && *ours != *facts.adb_server.version) {
      facts.two_adb_versions = true;
      const LookUp not_asked{false, "not asked: two adb versions would kill each other's server"};
      facts.devices_look_up = not_asked;
      facts.emulator_look_up = not_asked;
      return facts;
    }
  }

  // The plain list runs first and alone among adb's device commands: it
  // starts the adb server when none runs, and adb clients that start one side
  // by side fail all but one. The version asks no server.
  auto version = start(commands::adb_version(tools), per_command, deadline);
  // An interrupt thrown by get() leaves the other futures to be waited for
  // by their destructors.
  const BoundedRun plain = start(commands::list_devices(tools), per_command, deadline).get();
  auto emulator_check = start(commands::check_emulator(tools), per_command, deadline);
  const BoundedRun long_list =
      start(commands::list_devices_long(tools), per_command, deadline).get();
  // The version and the emulator check first, then a package look-up for
  // each ready device.
  std::vector<std::future<BoundedRun>> pending;
  pending.push_back(std::move(version));
  pending.push_back(std::move(emulator_check));
  constexpr std::size_t VERSION_RUN = 0, EMULATOR_RUN = 1, FIRST_PACKAGE = 2;

  // The package look-ups start as soon as the ready devices are known.
  const LookUp long_look_up = look_up_outcome(long_list);
  std::vector<DeviceRecord> records;
  if (long_look_up.ok) records = parse_device_records(long_list.output);
  std::vector<std::size_t> asked;
  for (std::size_t i = 0; i < records.size(); ++i) {
    if (records[i].state != "device") continue;
    pending.push_back(
        start(commands::describe_package(tools, records[i].serial, facts.companion_package),
              per_command, deadline));
    asked.push_back(i);
  }
  const std::vector<BoundedRun> runs = wait_all(pending);

  const LookUp plain_look_up = look_up_outcome(plain);
  facts.devices_look_up = !plain_look_up.ok ? plain_look_up : long_look_up;
  if (plain_look_up.ok) facts.reported = reported_devices(plain.output);
  for (auto& record : records) {
    facts.devices.push_back(device_fact(std::move(record), facts.reported, plain_look_up.ok));
  }
  for (std::size_t k = 0; k < asked.size(); ++k) {
    CompanionFact& companion = facts.devices[asked[k]].companion;
    companion.asked = true;
    const BoundedRun& package = runs[FIRST_PACKAGE + k];
    companion.look_up = look_up_outcome(package);
    if (companion.look_up.ok) {
      companion.state = parse_package_state(package.output, facts.companion_package);
    }
  }

  take_adb_version(facts, runs[VERSION_RUN]);

  const BoundedRun& emulator = runs[EMULATOR_RUN];
  facts.emulator_look_up = emulator.timed_out ? look_up_outcome(emulator) : LookUp{true, {}};
  facts.emulator_would_start = !emulator.timed_out && emulator.status == 0;
  facts.emulator_text = emulator.output;
  while (!facts.emulator_text.empty() && facts.emulator_text.back() == '\n') {
    facts.emulator_text.pop_back();
  }
  if (facts.emulator_text.empty() && !emulator.timed_out && emulator.status != 0) {
    facts.emulator_text =
        "run-emulator --check ended with status " + std::to_string(emulator.status);
  }
  return facts;
}

}  // namespace quorbel
