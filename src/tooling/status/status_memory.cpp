/*
 * Keeps two command results for the status page, `adb version` and run-emulator's check, in one
 * slot each, beside the state they were taken under. A getter hands its run back only while that
 * state still compares equal, and an empty answer tells the caller to run the command and store
 * the new result. One mutex guards both slots, and results are handed out as copies, so a caller
 * holds no reference into them.
 */
#include "tooling/status/status_memory.hpp"

#include <sys/stat.h>

namespace quorbel {

FileStamp file_stamp(const std::string& path) {
  struct stat about {};
  // A failed stat gives the default stamp, so a file that stays missing compares equal and one
  // that appears does not.
  if (stat(path.c_str(), &about) != 0) return {};
  return {true, about.st_dev, about.st_ino, about.st_size,
          static_cast<long long>(about.st_mtim.tv_sec) * 1'000'000'000 + about.st_mtim.tv_nsec};
}

std::vector<std::string> adb_version_files(std::string_view adb, std::string_view android_home,
                                           std::string_view android_sdk_root) {
  std::vector<std::string> files{std::string(adb)};
  for (const std::string_view sdk : {android_home, android_sdk_root}) {
    if (!sdk.empty()) files.push_back(std::string(sdk) + "/platform-tools/adb");
  }
  files.emplace_back("/usr/bin/adb");
  return files;
}

std::optional<BoundedRun> StatusMemory::adb_version(const std::vector<FileStamp>& stamps) const {
  std::lock_guard lock(mutex_);
  // The vectors compare by length and order too, so stamps must follow the same file order at
  // every look-up.
  if (!version_ || version_->stamps != stamps) return std::nullopt;
  return version_->run;
}

void StatusMemory::keep_adb_version(std::vector<FileStamp> stamps, const BoundedRun& run) {
  std::lock_guard lock(mutex_);
  if (run.timed_out || run.too_long || run.status != 0) return;
  version_ = Version{std::move(stamps), run};
}

std::optional<BoundedRun> StatusMemory::emulator_check(std::string_view device_list,
                                                       const FileStamp& script,
                                                       Clock::time_point now) const {
  std::lock_guard lock(mutex_);
  // Taken at 100 s, an answer serves until just before 130 s; a `now` earlier than `taken` counts
  // as stale.
  if (!check_ || check_->device_list != device_list || check_->script != script ||
      now - check_->taken >= EMULATOR_CHECK_EVERY || now < check_->taken) {
    return std::nullopt;
  }
  return check_->run;
}

void StatusMemory::keep_emulator_check(std::string device_list, const FileStamp& script,
                                       Clock::time_point taken, const BoundedRun& run) {
  std::lock_guard lock(mutex_);
  // A non-zero status is kept here, unlike for `adb version`.
  if (run.timed_out || run.too_long) return;
  check_ = Check{std::move(device_list), script, taken, run};
}

StatusMemory& status_memory() {
  static auto* memory = new StatusMemory;  // a look-up may still end while the process ends
  return *memory;
}

}  // namespace quorbel
