/*
 * Checks how the agent's folder is worked out from its start path and the working directory, and
 * how the tools' paths are joined to that folder. The whole result is tested first, then the two
 * smaller questions of where the directory part ends and when the working directory matters, and
 * last the joined paths. Everything is plain text in and out with no shared state, so the tests
 * can run in any order.
 */
#include "service/base/locations.hpp"

#include <gtest/gtest.h>

namespace quorbel {
namespace {

struct PlatdirCase {
  const char* argv0;
  const char* cwd;
  const char* platdir;
};

TEST(Platdir, FormedFromTheStartPathAndWorkingDirectory) {
  // A relative start path is put behind the working directory and then tidied: "../tools/agent" in
  // "/opt/work" becomes "/opt/work/../tools" and so "/opt/tools". The last part is dropped as the
  // file name even when it is "..", a ".." above the root stays at the root, and "..." is an
  // ordinary name.
  const PlatdirCase cases[] = {
      {"/opt/tools/agent", "/somewhere/else", "/opt/tools"},
      {"./agent", "/opt/tools", "/opt/tools"},
      {"../tools/agent", "/opt/work", "/opt/tools"},
      {"agent", "/home/user/quorbel", "/home/user/quorbel"},
      {"/agent", "/opt", "/"},
      {"//agent", "/opt", "/"},
      {"/opt//tools///agent", "/", "/opt/tools"},
      {"/opt/./tools/./agent", "/", "/opt/tools"},
      {"/../../opt/tools/agent", "/", "/opt/tools"},
      {"/opt/tools/../../../agent", "/", "/"},
      {"tools/../tools/./agent", "/opt", "/opt/tools"},
      {"sub/dir//agent", "/", "/sub/dir"},
      {"./agent", "/", "/"},
      {"../agent", "/", "/"},
      {"", "/opt/tools", "/opt/tools"},
      {"my tools/agent", "/home/a b", "/home/a b/my tools"},
      {"/opt/tools/", "/", "/opt/tools"},
      {"/opt/tools/..", "/", "/opt/tools"},
      {"/opt/tools/../agent", "/", "/opt"},
      {"/opt/tools/.../agent", "/", "/opt/tools/..."},
      {"./x/agent", "/home/u/link", "/home/u/link/x"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(make_platdir(c.argv0, c.cwd), c.platdir)
        << "started as \"" << c.argv0 << "\" in " << c.cwd;
  }
}

TEST(Platdir, DirectoryPartDropsTrailingSlashesUnlessAllSlashes) {
  // Slashes are not merged at this step: "//agent" gives "//" here, while the finished folder
  // above is "/".
  const std::pair<const char*, const char*> cases[] = {
      {"agent", ""},
      {"/agent", "/"},
      {"//agent", "//"},
      {"a//b", "a"},
      {"/opt/tools/agent", "/opt/tools"},
      {"./agent", "."},
      {"x/", "x"},
      {"///", "///"},
  };
  for (const auto& [path, dir] : cases) {
    EXPECT_EQ(directory_part(path), dir) << "path \"" << path << "\"";
  }
}

TEST(Platdir, WorkingDirectoryNeededOnlyForRelativeStartPaths) {
  EXPECT_FALSE(needs_working_directory("/opt/tools/agent"));
  EXPECT_FALSE(needs_working_directory("/agent"));
  EXPECT_TRUE(needs_working_directory("agent"));
  EXPECT_TRUE(needs_working_directory("./agent"));
  EXPECT_TRUE(needs_working_directory("../tools/agent"));
}

TEST(ToolPaths, JoinedInsideTheToolsFolder) {
  const auto tools = tool_paths("/opt/tools");
  EXPECT_EQ(tools.PLATDIR, "/opt/tools");
  EXPECT_EQ(tools.ADB, "/opt/tools/from-Android-SDK/platform-tools/adb");
  EXPECT_EQ(tools.RUN_EMULATOR, "/opt/tools/run-emulator");
  EXPECT_EQ(tools.RESET_EMULATOR, "/opt/tools/reset-emulator");
  EXPECT_EQ(tools.KILL_EMULATOR, "/opt/tools/kill-emulator");

  // The root already ends in a slash, so joining with one more would give "//kill-emulator".
  const auto at_root = tool_paths("/");
  EXPECT_EQ(at_root.ADB, "/from-Android-SDK/platform-tools/adb");
  EXPECT_EQ(at_root.KILL_EMULATOR, "/kill-emulator");
}

}  // namespace
}  // namespace quorbel
