// What the status page shows: every fact found afresh, through the command
// runner, with a time limit on each command and a bound on what each may say.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "service/base/locations.hpp"
#include "service/base/refused_connections.hpp"
#include "tooling/adb/adb_server.hpp"
#include "tooling/adb/device_records.hpp"
#include "tooling/commands/runner.hpp"
#include "tooling/status/device_advice.hpp"
#include "tooling/status/status_parse.hpp"
#include "tooling/status/usb_devices.hpp"

namespace quorbel {

// The companion app is looked up on this many ready devices at most (one adb
// shell each, side by side); the page says of the others that it did not look.
inline constexpr std::size_t PACKAGE_LOOK_UPS_AT_MOST = 8;

// What each look-up's command may say. A device list of that size would list
// some 10,000 devices (a line of `adb devices -l` is about 100 bytes); a
// package's description is a few kilobytes. A command that says more is ended
// and its look-up marked "said more than 1 MiB".
inline constexpr std::size_t LOOK_UP_OUTPUT_AT_MOST = 1024 * 1024;

// How one look-up went. `ok` false: `note` says why in plain words.
struct LookUp {
  bool ok = false;
  std::string note;
};

// Ran within its limit and ended with status 0; or what went wrong.
LookUp look_up_outcome(const BoundedRun& run);

struct ToolFact {
  std::string name;
  std::string path;
  bool exists = false;
  bool executable = false;
};

struct CompanionFact {
  bool asked = false;  // only a ready device is asked
  LookUp look_up;
  PackageState state;
  // Ready, but not asked: more than PACKAGE_LOOK_UPS_AT_MOST devices were.
  bool too_many_ready = false;
};

struct DeviceFact {
  DeviceRecord record;
  bool advised = false;  // false when the plain device list did not answer
  Advice advice;
  CompanionFact companion;
};

struct StatusFacts {
  std::string version;
  std::string architecture;
  std::string tools_folder;
  std::vector<ToolFact> tools;
  LookUp adb_look_up;
  AdbVersion adb;
  AdbServerFact adb_server;  // the server that runs on adb's port, asked first
  // That server runs another version than the tools folder's adb: every adb
  // command would kill it, so none ran (nor run-emulator's check, which runs
  // adb).
  bool two_adb_versions = false;
  // That server runs as another account than the agent (root's too, unless
  // the agent is root's): it serves every adb client of this computer, so
  // every adb command would act through it, and none ran.
  bool other_account_adb = false;
  // A server runs on adb's port, but which account it runs as could not be
  // told (its listening socket does not show): it may be another account's,
  // so no adb command ran either.
  bool unknown_account_adb = false;
  // Connections of other accounts that the agent refused since it started.
  RefusedConnections refused;
  uid_t agent_uid = 0;      // the account the agent runs as
  std::string agent_login;  // its login name, looked up only for that advice
  LookUp devices_look_up;   // both lists, plain and -l
  Reported reported;
  std::vector<DeviceFact> devices;
  // The USB bus, read before adb's lists; its devices matched to theirs.
  UsbFacts usb;
  std::string companion_package;
  LookUp emulator_look_up;
  bool emulator_would_start = false;  // or one runs already
  std::string emulator_text;          // what run-emulator's check says
};

// What the page says when two adb versions restart each other's server.
std::string two_adb_versions_text(const StatusFacts& facts);

// What the page says when the adb server is another account's.
std::string other_account_adb_text(const StatusFacts& facts);

// What the page says when it could not tell whose the adb server is.
std::string unknown_account_adb_text(const StatusFacts& facts);

// The same words for those who know the server but not the whole page (the
// desktop's device watch), without what the page did about it: `server`
// runs another version than the tools folder's adb, `tools_version`;
// `server` runs as another account than the agent's; which account the
// server on `port` runs as could not be told (the words stop there, for the
// reason to follow).
std::string two_adb_versions_words(const AdbServerFact& server, int tools_version);
std::string other_account_adb_words(const AdbServerFact& server, uid_t agent_uid,
                                    std::string_view agent_login);
std::string unknown_account_adb_words(std::uint16_t port);

// What the page says of a ready device it did not ask for the companion app:
// "not looked up: more than 8 ready devices".
std::string passed_over_text();

// A device record with its advice and companion look-up left blank.
DeviceFact device_fact(DeviceRecord record, const Reported& reported, bool plain_list_ok);

// What the page and /status.json say of the device: its verdict's name and
// the advice, or "unknown" and why when the plain device list did not answer.
std::string verdict_of(const DeviceFact& fact);
std::string advice_of(const DeviceFact& fact);

// The USB bus is read first, within USB_LOOK_UP_AT_MOST and `overall`.
inline constexpr std::chrono::milliseconds USB_LOOK_UP_AT_MOST{500};

// Each command gets at most `per_command`, and none runs past `overall` from
// the start, so that the answer comes within `overall` and a little more.
// Throws CommandInterrupted when the agent is being interrupted.
StatusFacts collect_status(const ToolPaths& tools,
                           std::chrono::milliseconds per_command = std::chrono::seconds(3),
                           std::chrono::milliseconds overall = std::chrono::milliseconds(4500));

}  // namespace quorbel
