#include "tooling/status/status_facts.hpp"

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <memory>
#include <optional>

#include "config.hpp"
#include "service/base/accounts.hpp"
#include "service/base/banner.hpp"
#include "service/base/version.hpp"
#include "tooling/adb/adb_server_owner.hpp"
#include "tooling/commands/commands.hpp"
#include "tooling/status/look_up_run.hpp"
#include "tooling/status/status_memory.hpp"
#include "tooling/status/usb_bus.hpp"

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

// The result of each run; an interrupt seen by any of them is thrown only
// after all have ended.
class Results {
 public:
  BoundedRun take(LookUpRun& run) {
    try {
      return run.result();
    } catch (...) {
      if (!first_failure_) first_failure_ = std::current_exception();
      return {};
    }
  }
  void throw_failure() const {
    if (first_failure_) std::rethrow_exception(first_failure_);
  }

 private:
  std::exception_ptr first_failure_;
};

void take_adb_version(StatusFacts& facts, const BoundedRun& run) {
  facts.adb_look_up = look_up_outcome(run);
  if (!facts.adb_look_up.ok) return;
  facts.adb = parse_adb_version(run.output);
  facts.adb.source = adb_source(facts.adb.installed_as, resolved_env("ANDROID_HOME"),
                                resolved_env("ANDROID_SDK_ROOT"));
}

// What the page may do with the adb server that runs on adb's port.
enum class ServerUse {
  RUN_ADB,     // none runs, or what it is is unknown: adb's commands as ever
  ASK_SERVER,  // ask it for the device lists over adb's protocol
  KEEP_AWAY,   // another version's: any adb command would kill it
};

// adb clients reach their server elsewhere than 127.0.0.1 on the port that
// ANDROID_ADB_SERVER_PORT names (or adb refuses that variable): only adb's
// own commands find the same server as adb.
bool server_found_elsewhere() {
  const char* port = std::getenv("ANDROID_ADB_SERVER_PORT");
  const bool port_as_read =
      port == nullptr || std::to_string(adb_server_port(port)) == std::string_view(port);
  return std::getenv("ADB_SERVER_SOCKET") != nullptr ||
         std::getenv("ANDROID_ADB_SERVER_ADDRESS") != nullptr || !port_as_read;
}

// Every judgement of the server that runs is made here, from its answer to
// host:version and the tools folder's adb version (known when one runs).
ServerUse server_use(const StatusFacts& facts) {
  const auto& server = facts.adb_server;
  if (!server.version) return ServerUse::RUN_ADB;
  const auto ours = client_version(facts.adb.version);
  if (!ours) return ServerUse::RUN_ADB;
  if (*ours != *server.version) return ServerUse::KEEP_AWAY;
  return server_found_elsewhere() ? ServerUse::RUN_ADB : ServerUse::ASK_SERVER;
}

std::vector<FileStamp> adb_version_stamps(const ToolPaths& tools) {
  const char* home = std::getenv("ANDROID_HOME");
  const char* sdk_root = std::getenv("ANDROID_SDK_ROOT");
  std::vector<FileStamp> stamps;
  for (const auto& file :
       adb_version_files(tools.ADB, home ? home : "", sdk_root ? sdk_root : "")) {
    stamps.push_back(file_stamp(file));
  }
  return stamps;
}

// Both device lists from the server, as adb prints them; none when it did not
// give both. Each comes over a connection of its own, whose server's end must
// be the agent's account: `not_ours` holds what the page says when it is not.
struct ServerLists {
  std::optional<std::pair<BoundedRun, BoundedRun>> lists;
  std::optional<LookUp> not_ours;
};

// "runs as another account, bob (uid 4242)", or that it could not be told.
std::string whose_words(const std::optional<uid_t>& uid) {
  return uid ? "runs as another account, " + account_text(*uid, login_name(*uid))
             : "runs as an account that could not be told";
}

LookUp lists_dropped(std::uint16_t port, const std::optional<uid_t>& uid) {
  return {false, "not shown: the adb server on port " + std::to_string(port) + " that answers " +
                     whose_words(uid)};
}

ServerLists lists_from_server(std::uint16_t port, uid_t agent_uid, const LookUpBounds& bounds) {
  const auto deadline = std::min(bounds.deadline, Clock::now() + bounds.per_command);
  ServerLists answer;
  std::pair<BoundedRun, BoundedRun> lists;
  for (const auto& [request, run] :
       {std::pair<const char*, BoundedRun*>{"host:devices", &lists.first},
        std::pair<const char*, BoundedRun*>{"host:devices-l", &lists.second}}) {
    ServerList list = adb_server_list(port, request, agent_uid, deadline);
    if (list.connected && list.owner != agent_uid) {
      answer.not_ours = lists_dropped(port, list.owner);
      return answer;
    }
    if (!list.text) return answer;
    run->output = std::move(*list.text);
  }
  answer.lists = std::move(lists);
  return answer;
}

// The facts that need no command: the agent's own, and its tools folder's.
StatusFacts facts_without_commands(const ToolPaths& tools) {
  StatusFacts facts;
  facts.version = VERSION;
  facts.architecture = machine_name();
  facts.tools_folder = tools.PLATDIR;
  facts.refused = refused_connections();
  facts.tools = {tool_fact("adb", tools.ADB), tool_fact("run-emulator", tools.RUN_EMULATOR),
                 tool_fact("reset-emulator", tools.RESET_EMULATOR),
                 tool_fact("kill-emulator", tools.KILL_EMULATOR)};
  facts.companion_package = std::string(package_of(config::COMPANION_COMPONENT));
  return facts;
}

// Reading the bus runs nothing and takes well under a millisecond; it goes
// first, so that adb's lists that use up the time leave it its share.
UsbBus read_usb_bus_first(Clock::time_point deadline) {
  return read_usb_bus(std::filesystem::path(USB_DEVICES_ROOT),
                      std::filesystem::path(USB_NODES_ROOT),
                      std::min(deadline, Clock::now() + USB_LOOK_UP_AT_MOST));
}

// `adb version` runs again only when a file it may run has changed since:
// its answer is that file's. The files are looked at before it runs, so a
// change while it runs makes the next look-up run it again.
struct AdbVersionAnswer {
  std::vector<FileStamp> files;      // looked at before it runs
  std::optional<BoundedRun> answer;  // none: it is still to run
};

AdbVersionAnswer remembered_adb_version(const ToolPaths& tools) {
  AdbVersionAnswer version;
  version.files = adb_version_stamps(tools);
  version.answer = status_memory().adb_version(version.files);
  return version;
}

// Before any adb command: an adb server of another version would be killed
// by it, and one of another account would answer it. `adb version` asks no
// server.
void look_at_server_and_agent(StatusFacts& facts, milliseconds per_command) {
  facts.adb_server =
      look_at_adb_server(adb_server_port(std::getenv("ANDROID_ADB_SERVER_PORT")), per_command);
  facts.agent_uid = getuid();
}

bool other_accounts_server(const StatusFacts& facts) {
  return facts.adb_server.uid && *facts.adb_server.uid != facts.agent_uid;
}

// A server runs, but its listening socket does not show: it may be anyone's.
bool unknown_accounts_server(const StatusFacts& facts) {
  return facts.adb_server.running && !facts.adb_server.uid;
}

void mark_not_asked(StatusFacts& facts, const LookUp& not_asked) {
  facts.adb_look_up = not_asked;
  facts.devices_look_up = not_asked;
  facts.emulator_look_up = not_asked;
}

// Another account's server would answer every adb command: none runs.
void mark_other_accounts_server(StatusFacts& facts) {
  facts.other_account_adb = true;
  facts.agent_login = login_name(facts.agent_uid);
  mark_not_asked(
      facts, {false, "not asked: the adb server on port " + std::to_string(facts.adb_server.port) +
                         " is another account's"});
}

// A server whose account cannot be told may be another account's: no adb
// command runs either.
void mark_unknown_accounts_server(StatusFacts& facts) {
  facts.unknown_account_adb = true;
  mark_not_asked(facts, {false, "not asked: could not tell which account the adb server on port " +
                                    std::to_string(facts.adb_server.port) + " runs as"});
}

// A running server's version is set against the tools folder's adb before
// any device command, so `adb version` runs now, on this thread, unless an
// earlier answer stands.
void take_version_beside_server(StatusFacts& facts, const ToolPaths& tools,
                                const LookUpBounds& bounds, AdbVersionAnswer& version) {
  if (!facts.adb_server.version) return;
  if (!version.answer) {
    version.answer = run_within(commands::adb_version(tools), bounds);
    status_memory().keep_adb_version(version.files, *version.answer);
  }
  take_adb_version(facts, *version.answer);
}

// A server of another version would be killed by any adb command: none runs.
void mark_two_adb_versions(StatusFacts& facts) {
  facts.two_adb_versions = true;
  const LookUp not_asked{false, "not asked: two adb versions would kill each other's server"};
  facts.devices_look_up = not_asked;
  facts.emulator_look_up = not_asked;
}

// What adb's commands (or the server) and run-emulator's check answered.
struct Answers {
  BoundedRun plain;                      // the plain device list
  BoundedRun long_list;                  // the list with -l
  std::vector<DeviceRecord> records;     // the long list's, when it answered
  std::optional<BoundedRun> version;     // none: taken beside the server already
  BoundedRun emulator;                   // run-emulator's check
  std::vector<std::size_t> asked;        // the records asked for the companion app,
  std::vector<BoundedRun> packages;      // and what each answered
  std::vector<std::size_t> passed_over;  // ready records not asked: too many were
};

// Asks each ready device of `answers.records` for the companion app, up to
// PACKAGE_LOOK_UPS_AT_MOST of them, each on a thread of its own; the
// others are passed over.
std::vector<std::unique_ptr<LookUpRun>> start_package_look_ups(const ToolPaths& tools,
                                                               const std::string& package,
                                                               const LookUpBounds& bounds,
                                                               Answers& answers) {
  std::vector<std::unique_ptr<LookUpRun>> runs;
  for (std::size_t i = 0; i < answers.records.size(); ++i) {
    if (answers.records[i].state != "device") continue;
    if (answers.asked.size() == PACKAGE_LOOK_UPS_AT_MOST) {
      answers.passed_over.push_back(i);
      continue;
    }
    runs.push_back(std::make_unique<LookUpRun>(
        commands::describe_package(tools, answers.records[i].serial, package), bounds));
    answers.asked.push_back(i);
  }
  return runs;
}

// Both device lists, `adb version` and run-emulator's check unless earlier
// answers stand, and the package look-ups; every command has ended when this
// returns or throws. `server_lists`: both lists as the server gave them, when
// it did; adb's commands give them when it did not.
Answers run_adb_look_ups(const StatusFacts& facts, const ToolPaths& tools,
                         const LookUpBounds& bounds,
                         const std::optional<std::pair<BoundedRun, BoundedRun>>& server_lists,
                         const AdbVersionAnswer& known_version) {
  StatusMemory& memory = status_memory();
  Answers answers;

  // The plain list runs first and alone among adb's device commands: it
  // starts the adb server when none runs, and adb clients that start one side
  // by side fail all but one. The version asks no server (and was asked
  // already when a server runs, or is known from an earlier look-up). The
  // lists run on this thread, the rest on threads of their own; an interrupt
  // thrown by a list leaves those to be waited for by their destructors.
  std::optional<LookUpRun> version;
  if (!known_version.answer) version.emplace(commands::adb_version(tools), bounds);
  answers.plain =
      server_lists ? server_lists->first : run_within(commands::list_devices(tools), bounds);

  // run-emulator's check runs every EMULATOR_CHECK_EVERY and whenever the
  // device list or the script changed; in between, what it said last stands
  // (it says which emulator runs, which the list shows, or which one it would
  // start from the SDK's files).
  const auto check_taken = Clock::now();
  const FileStamp check_script = file_stamp(tools.RUN_EMULATOR);
  const std::optional<BoundedRun> known_check =
      memory.emulator_check(answers.plain.output, check_script, check_taken);
  std::optional<LookUpRun> emulator_check;
  if (!known_check) emulator_check.emplace(commands::check_emulator(tools), bounds);
  answers.long_list =
      server_lists ? server_lists->second : run_within(commands::list_devices_long(tools), bounds);

  // The package look-ups start as soon as the ready devices are known.
  if (look_up_outcome(answers.long_list).ok) {
    answers.records = parse_device_records(answers.long_list.output);
  }
  const auto packages = start_package_look_ups(tools, facts.companion_package, bounds, answers);

  Results results;
  answers.version = version                    ? std::optional<BoundedRun>(results.take(*version))
                    : facts.adb_server.version ? std::nullopt
                                               : known_version.answer;
  answers.emulator = emulator_check ? results.take(*emulator_check) : *known_check;
  for (const auto& package : packages) answers.packages.push_back(results.take(*package));
  results.throw_failure();
  if (version) memory.keep_adb_version(known_version.files, *answers.version);
  if (emulator_check) {
    memory.keep_emulator_check(answers.plain.output, check_script, check_taken, answers.emulator);
  }
  return answers;
}

// What another account's server (or one whose account could not be told)
// said is not shown: the devices and run-emulator's check, which asks adb.
void drop_device_look_ups(StatusFacts& facts, const LookUp& dropped, UsbBus usb_bus) {
  facts.devices_look_up = dropped;
  facts.emulator_look_up = dropped;
  facts.usb = usb_facts(std::move(usb_bus), {}, false);
}

// The devices of adb's long list, each with its advice when the plain list
// answered, and the USB bus's devices matched to them.
void take_device_lists(StatusFacts& facts, Answers& answers, UsbBus usb_bus) {
  const LookUp plain_look_up = look_up_outcome(answers.plain);
  const LookUp long_look_up = look_up_outcome(answers.long_list);
  facts.devices_look_up = !plain_look_up.ok ? plain_look_up : long_look_up;
  if (plain_look_up.ok) facts.reported = reported_devices(answers.plain.output);
  facts.usb = usb_facts(std::move(usb_bus), answers.records, facts.devices_look_up.ok);
  for (auto& record : answers.records) {
    facts.devices.push_back(device_fact(std::move(record), facts.reported, plain_look_up.ok));
  }
}

// What each asked device said of the companion app; the ready devices passed
// over are marked so.
void take_companion_answers(StatusFacts& facts, const Answers& answers) {
  for (const std::size_t i : answers.passed_over) facts.devices[i].companion.too_many_ready = true;
  for (std::size_t k = 0; k < answers.asked.size(); ++k) {
    CompanionFact& companion = facts.devices[answers.asked[k]].companion;
    companion.asked = true;
    const BoundedRun& package = answers.packages[k];
    companion.look_up = look_up_outcome(package);
    if (companion.look_up.ok) {
      companion.state = parse_package_state(package.output, facts.companion_package);
    }
  }
}

// The check's status says whether /start/ would work; only a bound makes it
// a look-up that failed.
void take_emulator_check(StatusFacts& facts, const BoundedRun& emulator) {
  const bool bounded = emulator.timed_out || emulator.too_long;
  facts.emulator_look_up = bounded ? look_up_outcome(emulator) : LookUp{true, {}};
  facts.emulator_would_start = !bounded && emulator.status == 0;
  // What came before the output bound is no text to show.
  if (!emulator.too_long) facts.emulator_text = emulator.output;
  while (!facts.emulator_text.empty() && facts.emulator_text.back() == '\n') {
    facts.emulator_text.pop_back();
  }
  if (facts.emulator_text.empty() && !bounded && emulator.status != 0) {
    facts.emulator_text =
        "run-emulator --check ended with status " + std::to_string(emulator.status);
  }
}

}  // namespace

std::string two_adb_versions_words(const AdbServerFact& server, int tools_version) {
  const std::string port = std::to_string(server.port);
  return "Two adb versions are restarting each other's server: the adb server on port " + port +
         " is version " + std::to_string(server.version.value_or(0)) +
         (server.holder.empty() ? "" : " (" + server.holder + ")") +
         ", while the tools folder's adb is version " + std::to_string(tools_version) +
         ". Each adb command of one kills the other's server, so devices come and go. "
         "Point ANDROID_HOME at the Android SDK whose adb runs that server (for an agent that "
         "its socket unit starts, in your user manager's environment: systemctl --user "
         "set-environment ANDROID_HOME=/path/to/sdk, or Environment= in the unit), or stop "
         "the other adb (Android Studio, or another SDK's adb).";
}

std::string two_adb_versions_text(const StatusFacts& facts) {
  return two_adb_versions_words(facts.adb_server, client_version(facts.adb.version).value_or(0)) +
         " This page ran no adb command, so as not to kill that server.";
}

std::string other_account_adb_words(const AdbServerFact& server, uid_t agent_uid,
                                    std::string_view agent_login) {
  const std::string port = std::to_string(server.port);
  return "The adb server on port " + port + " runs as another account, " +
         account_text(server.uid.value_or(0), server.login) +
         (server.holder.empty() ? "" : " (" + server.holder + ")") + ", not as this user, " +
         account_text(agent_uid, agent_login) +
         ". Another account's adb server serves every adb client of this computer, this "
         "agent's adb included, so the devices adb shows are that server's, and so would be "
         "the port forwards the agent makes. To have an adb server of your own, ask that user "
         "to stop theirs with adb kill-server, or let the two of you use different ports: one "
         "of you sets ANDROID_ADB_SERVER_PORT to another free port for every adb they run (for "
         "an agent that its socket unit starts, in your user manager's environment: "
         "systemctl --user set-environment ANDROID_ADB_SERVER_PORT=PORT, or Environment= in "
         "the unit).";
}

std::string other_account_adb_text(const StatusFacts& facts) {
  return other_account_adb_words(facts.adb_server, facts.agent_uid, facts.agent_login) +
         " This page ran no adb command, so as not to act through that server.";
}

std::string unknown_account_adb_words(std::uint16_t port) {
  return "Could not tell which account the adb server on port " + std::to_string(port) + " runs as";
}

std::string unknown_account_adb_text(const StatusFacts& facts) {
  return unknown_account_adb_words(facts.adb_server.port) +
         ": it took a connection, but the computer's table of listening sockets does "
         "not show it (it may have been starting or stopping as the page looked). Another "
         "account's adb server serves every adb client of this computer, this agent's adb "
         "included, so this page ran no adb command, as for a server of another account. The "
         "page looks again in a moment.";
}

LookUp look_up_outcome(const BoundedRun& run) {
  if (run.timed_out) return {false, "did not answer in time"};
  if (run.too_long) {
    return {false,
            "said more than " + std::to_string(LOOK_UP_OUTPUT_AT_MOST / (1024 * 1024)) + " MiB"};
  }
  if (run.status != 0) return {false, "ended with status " + std::to_string(run.status)};
  return {true, {}};
}

std::string passed_over_text() {
  return "not looked up: more than " + std::to_string(PACKAGE_LOOK_UPS_AT_MOST) + " ready devices";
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
  const LookUpBounds bounds{per_command, deadline, LOOK_UP_OUTPUT_AT_MOST};
  StatusFacts facts = facts_without_commands(tools);
  UsbBus usb_bus = read_usb_bus_first(deadline);
  AdbVersionAnswer version = remembered_adb_version(tools);
  look_at_server_and_agent(facts, per_command);
  if (other_accounts_server(facts)) {
    mark_other_accounts_server(facts);
  } else if (unknown_accounts_server(facts)) {
    mark_unknown_accounts_server(facts);
  }
  if (facts.other_account_adb || facts.unknown_account_adb) {
    facts.usb = usb_facts(std::move(usb_bus), {}, false);
    return facts;
  }
  take_version_beside_server(facts, tools, bounds, version);
  const ServerUse use = server_use(facts);
  if (use == ServerUse::KEEP_AWAY) {
    mark_two_adb_versions(facts);
    facts.usb = usb_facts(std::move(usb_bus), {}, false);
    return facts;
  }
  // A server of the tools folder's version gives both lists over adb's
  // protocol, as `adb devices` and `adb devices -l` would print them, when it
  // is still the agent's account's.
  ServerLists from_server;
  if (use == ServerUse::ASK_SERVER) {
    from_server = lists_from_server(facts.adb_server.port, facts.agent_uid, bounds);
    if (from_server.not_ours) {
      drop_device_look_ups(facts, *from_server.not_ours, std::move(usb_bus));
      return facts;
    }
  }
  Answers answers = run_adb_look_ups(facts, tools, bounds, from_server.lists, version);
  // adb's own commands found (or started) a server: what they said is that
  // server's, which must be the agent's account's.
  if (!from_server.lists && !server_found_elsewhere()) {
    const ServerOwner after =
        adb_server_owner(facts.adb_server.port, Clock::now() + SERVER_OWNER_AT_MOST);
    if (someone_elses(after, facts.agent_uid)) {
      if (answers.version) take_adb_version(facts, *answers.version);
      drop_device_look_ups(facts, lists_dropped(facts.adb_server.port, after.uid),
                           std::move(usb_bus));
      return facts;
    }
  }
  take_device_lists(facts, answers, std::move(usb_bus));
  take_companion_answers(facts, answers);
  if (answers.version) take_adb_version(facts, *answers.version);
  take_emulator_check(facts, answers.emulator);
  return facts;
}

}  // namespace quorbel
