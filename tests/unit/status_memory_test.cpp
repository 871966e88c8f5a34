/*
 * Checks what may be reused from earlier tool runs when the status is asked for again. An adb
 * version answer stands while the stamps of the files it depends on stay equal; an emulator check
 * also depends on the device list and on its age. The tests go from the list of files to watch,
 * through real stamps taken in a temporary folder, to the memory itself, which is fed made-up
 * stamps and clock times so that no test has to wait.
 */
#include "tooling/status/status_memory.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>

#include "files.hpp"

namespace quorbel {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// An empty string stands for a variable that is not set and adds no path. The tools folder's adb
// comes first and /usr/bin/adb last; with /sdk and /old both set, /sdk goes before /old, which
// makes four files.
TEST(StatusMemory, AdbVersionHangsOnTheToolsAdbAndWhatTheWrapperMayRun) {
  const struct {
    const char* what;
    const char* android_home;
    const char* android_sdk_root;
    std::vector<std::string> files;
  } cases[] = {
      {"no SDK: Debian's adb", "", "", {"/t/adb", "/usr/bin/adb"}},
      {"ANDROID_HOME", "/sdk", "", {"/t/adb", "/sdk/platform-tools/adb", "/usr/bin/adb"}},
      {"ANDROID_SDK_ROOT", "", "/old", {"/t/adb", "/old/platform-tools/adb", "/usr/bin/adb"}},
      {"both, in the wrapper's order",
       "/sdk",
       "/old",
       {"/t/adb", "/sdk/platform-tools/adb", "/old/platform-tools/adb", "/usr/bin/adb"}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(adb_version_files("/t/adb", c.android_home, c.android_sdk_root), c.files) << c.what;
  }
}

class FileStamps : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "quorbel-stamp-XXXXXX").string();
    // mkdtemp writes the folder's name over the X's in place, so it needs the string's own buffer;
    // a failure here ends the test before its body runs.
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir = pattern;
  }
  void TearDown() override { fs::remove_all(dir); }
  fs::path dir;
};

TEST_F(FileStamps, ChangeWithTheFilesInodeSizeAndTime) {
  const fs::path adb = dir / "adb";
  EXPECT_FALSE(file_stamp(adb.string()).exists);
  testing::write_program(adb, "#!/bin/sh\necho 1\n");
  const FileStamp first = file_stamp(adb.string());
  EXPECT_TRUE(first.exists);
  EXPECT_EQ(file_stamp(adb.string()), first) << "nothing changed";

  // A whole second is added so that the change shows even where the file system keeps coarse
  // times.
  fs::last_write_time(adb, fs::last_write_time(adb) + 1s);
  const FileStamp touched = file_stamp(adb.string());
  EXPECT_NE(touched, first) << "a new modification time";

  // The second file has the same bytes and is given the same time, and both exist at once, so
  // after the rename the inode is what tells them apart.
  testing::write_program(dir / "other", "#!/bin/sh\necho 1\n");
  fs::last_write_time(dir / "other", fs::last_write_time(adb));
  fs::rename(dir / "other", adb);
  EXPECT_NE(file_stamp(adb.string()), touched) << "another file of the same size and time";

  const FileStamp replaced = file_stamp(adb.string());
  const auto time = fs::last_write_time(adb);
  // One byte longer than before; the old time is put back so that it cannot account for the
  // difference.
  testing::write_file(adb, "#!/bin/sh\necho 22\n");
  fs::last_write_time(adb, time);
  EXPECT_NE(file_stamp(adb.string()), replaced) << "another size";

  fs::create_symlink(adb, dir / "link");
  EXPECT_EQ(file_stamp((dir / "link").string()), file_stamp(adb.string()))
      << "a symbolic link is followed";
}

BoundedRun ran(std::string output, int status = 0) {
  BoundedRun run;
  run.output = std::move(output);
  run.status = status;
  return run;
}

TEST(StatusMemory, AdbVersionIsKeptWhileTheFilesStayTheSame) {
  StatusMemory memory;
  // In the first entry 10 is the inode, 100 the size and 5 the time, as the changes below show.
  // The second entry is a file that does not exist, and its appearance must count as a change too.
  const std::vector<FileStamp> files = {{true, 1, 10, 100, 5}, {false}};
  EXPECT_EQ(memory.adb_version(files), std::nullopt) << "nothing kept yet";
  memory.keep_adb_version(files, ran("Android Debug Bridge version 1.0.41\n"));
  const auto kept = memory.adb_version(files);
  ASSERT_TRUE(kept.has_value());
  EXPECT_EQ(kept->output, "Android Debug Bridge version 1.0.41\n");

  const struct {
    const char* what;
    std::vector<FileStamp> now;
  } changes[] = {
      {"another inode", {{true, 1, 11, 100, 5}, {false}}},
      {"another size", {{true, 1, 10, 101, 5}, {false}}},
      {"another time", {{true, 1, 10, 100, 6}, {false}}},
      {"an SDK's adb appeared", {{true, 1, 10, 100, 5}, {true, 1, 12, 100, 5}}},
      {"the tools folder's adb went", {{false}, {false}}},
  };
  for (const auto& change : changes) {
    EXPECT_EQ(memory.adb_version(change.now), std::nullopt) << change.what;
  }

  // Its status is 0, so the flag alone must keep it from being stored.
  BoundedRun timed_out = ran("");
  timed_out.timed_out = true;
  for (const BoundedRun& failed : {ran("adb not found\n", 127), timed_out}) {
    StatusMemory fresh;
    fresh.keep_adb_version(files, failed);
    EXPECT_EQ(fresh.adb_version(files), std::nullopt) << "a failed run is run again";
  }
}

TEST(StatusMemory, EmulatorCheckIsKeptThirtySecondsForTheSameDeviceList) {
  const auto taken = StatusMemory::Clock::now();
  const std::string list = "List of devices attached\n\n";
  const FileStamp script{true, 1, 20, 300, 7};
  StatusMemory memory;
  EXPECT_EQ(memory.emulator_check(list, script, taken), std::nullopt) << "nothing kept yet";
  memory.keep_emulator_check(list, script, taken, ran("run-emulator: would start Pixel_7\n"));

  // The answer holds for ages from 0 up to but not including 30 s: 29900 ms is kept, 30 s and -1
  // ms are not. The other misses come at 2 s, well inside that, so the list or the stamp must be
  // their cause.
  const struct {
    const char* what;
    std::string list;
    FileStamp script;
    std::chrono::milliseconds after;
    bool kept;
  } cases[] = {
      {"at once", list, script, 0ms, true},
      {"29.9 s on", list, script, 29900ms, true},
      {"30 s on", list, script, 30s, false},
      {"a device came", "List of devices attached\nemulator-5554\tdevice\n\n", script, 2s, false},
      {"the list did not answer", "", script, 2s, false},
      {"run-emulator changed", list, FileStamp{true, 1, 20, 301, 7}, 2s, false},
      {"the clock went back", list, script, -1ms, false},
  };
  for (const auto& c : cases) {
    const auto check = memory.emulator_check(c.list, c.script, taken + c.after);
    EXPECT_EQ(check.has_value(), c.kept) << c.what;
    if (check) {
      EXPECT_EQ(check->output, "run-emulator: would start Pixel_7\n") << c.what;
    }
  }

  // A check that would have said "no emulator" (status 1) is kept as well;
  // one ended by a bound is run again.
  StatusMemory other;
  other.keep_emulator_check(list, script, taken, ran("run-emulator: no AVD\n", 1));
  EXPECT_EQ(other.emulator_check(list, script, taken)->status, 1);
  BoundedRun bounded = ran("");
  bounded.timed_out = true;
  StatusMemory third;
  third.keep_emulator_check(list, script, taken, bounded);
  EXPECT_EQ(third.emulator_check(list, script, taken), std::nullopt);
}

}  // namespace
}  // namespace quorbel
