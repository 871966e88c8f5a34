// What the status page keeps from one look-up to the next, so that a tab that
// asks every two seconds runs only the commands whose answer may have changed:
// `adb version` again only when a file it may run changed, and run-emulator's
// check every 30 seconds and whenever adb's device list changed. Each is kept
// together with what invalidates it, and a look-up that finds that changed
// runs the command afresh, so the page's facts stay those of the commands.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tooling/commands/runner.hpp"

namespace quorbel {

// What stat says of a file (through symbolic links); a file that is missing
// or cannot be looked at has only `exists` false.
struct FileStamp {
  bool exists = false;
  dev_t device = 0;
  ino_t inode = 0;
  off_t size = 0;
  long long modified_ns = 0;
  bool operator==(const FileStamp&) const = default;
};

FileStamp file_stamp(const std::string& path);

// The files whose change may change what `adb version` says: the tools
// folder's adb, and those the shipped adb wrapper may run in its stead (each
// SDK folder's platform-tools/adb, then Debian's /usr/bin/adb).
std::vector<std::string> adb_version_files(std::string_view adb, std::string_view android_home,
                                           std::string_view android_sdk_root);

// run-emulator's check is run again at least this often.
inline constexpr std::chrono::seconds EMULATOR_CHECK_EVERY{30};

class StatusMemory {
 public:
  using Clock = std::chrono::steady_clock;

  // `adb version`'s answer, when it was taken with the files as `stamps` say
  // they are now.
  std::optional<BoundedRun> adb_version(const std::vector<FileStamp>& stamps) const;
  // Keeps an answer that ended with status 0; `stamps` were taken before it ran.
  void keep_adb_version(std::vector<FileStamp> stamps, const BoundedRun& run);

  // run-emulator --check's answer, when it was taken less than
  // EMULATOR_CHECK_EVERY before `now`, with the same plain device list and
  // the same script.
  std::optional<BoundedRun> emulator_check(std::string_view device_list, const FileStamp& script,
                                           Clock::time_point now) const;
  // Keeps an answer that ran within its bounds; `taken` is when it started.
  void keep_emulator_check(std::string device_list, const FileStamp& script,
                           Clock::time_point taken, const BoundedRun& run);

 private:
  struct Version {
    std::vector<FileStamp> stamps;
    BoundedRun run;
  };
  struct Check {
    std::string device_list;
    FileStamp script;
    Clock::time_point taken;
    BoundedRun run;
  };
  // Look-ups run one at a time, but the lock keeps this sound for any caller.
  mutable std::mutex mutex_;
  std::optional<Version> version_;
  std::optional<Check> check_;
};

// The agent's own, for the status page's look-ups.
StatusMemory& status_memory();

}  // namespace quorbel
