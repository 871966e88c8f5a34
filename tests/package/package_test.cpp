// The Debian package that cpack makes from this build tree: its name, its
// control fields, its files, and the agent it holds, unpacked and started.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <regex>
#include <set>
#include <sstream>

#include "agent_fixture.hpp"
#include "command.hpp"
#include "files.hpp"

namespace quorbel::testing {
namespace {

const fs::path INSTALL_DIR = "/opt/quorbel";
constexpr const char* TOOLS = "./opt/quorbel/";
constexpr const char* LAUNCHER = "./usr/bin/quorbel-agent";

std::string output_of(const std::vector<std::string>& argv,
                      const std::vector<std::string>& env = {}) {
  const CommandResult result = run_command(argv, 240s, {.env = env});
  if (!result.ok()) {
    std::string line;
    for (const auto& word : argv) line += word + " ";
    throw std::runtime_error(line + "failed (" + std::to_string(result.status) +
                             "): " + result.err);
  }
  return result.out;
}

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream stream(text);
  for (std::string line; std::getline(stream, line);) lines.push_back(line);
  return lines;
}

std::string architecture() {
  const auto lines = lines_of(output_of({"dpkg", "--print-architecture"}));
  return lines.empty() ? std::string() : lines[0];
}

// An entry of `dpkg-deb -c`: "-rwxr-xr-x root/root 669 2026-01-01 12:00 ./path".
struct Entry {
  std::string mode;
  std::string owner;
  bool is_file() const { return !mode.empty() && mode[0] == '-'; }
};

std::map<std::string, Entry> listing(const fs::path& deb) {
  std::map<std::string, Entry> entries;
  for (const auto& line : lines_of(output_of({"dpkg-deb", "-c", deb.string()}))) {
    std::istringstream fields(line);
    Entry entry;
    std::string size, date, time, path;
    fields >> entry.mode >> entry.owner >> size >> date >> time;
    std::getline(fields >> std::ws, path);
    entries[path] = entry;
  }
  return entries;
}

// The files below `root`, as "./" and their path relative to `root`.
std::set<std::string> files_below(const fs::path& root) {
  std::set<std::string> files;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    if (!entry.is_directory()) files.insert("./" + fs::relative(entry.path(), root).string());
  }
  return files;
}

class Package : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const auto& entry : fs::directory_iterator(QUORBEL_DEB_DIR)) {
      if (entry.path().extension() == ".deb") found_.push_back(entry.path());
    }
    ASSERT_EQ(found_.size(), 1u) << "cpack should have made one package in " QUORBEL_DEB_DIR;
    deb = found_[0];
  }

  // The package unpacked into a temporary folder.
  fs::path unpack() {
    const fs::path root = scratch.scratch() / "unpacked";
    output_of({"dpkg-deb", "-x", deb.string(), root.string()});
    return root;
  }

  ToolsFolder scratch;  // only its temporary scratch folder, and for Agent
  fs::path deb;

 private:
  std::vector<fs::path> found_;
};

TEST_F(Package, IsNamedByVersionAndArchitectureAndSaysWhatItIs) {
  const std::string arch = architecture();
  ASSERT_FALSE(arch.empty());
  EXPECT_EQ(deb.filename().string(), "quorbel-agent_26.255.0_" + arch + ".deb");

  struct Field {
    std::string name;
    std::string pattern;  // the whole value
  };
  const Field fields[] = {
      {"Package", "quorbel-agent"},
      {"Version", "26\\.255\\.0"},
      {"Architecture", arch},
      {"Section", "devel"},
      {"Maintainer", "[^<>]+ <[^<>@ ]+@[^<>@ ]+>"},
      // A summary line, then a longer text.
      {"Description", "[^\n]+\n [^\n]+(\n[^\n]+)*"},
  };
  for (const auto& field : fields) {
    std::string value = output_of({"dpkg-deb", "-f", deb.string(), field.name});
    while (!value.empty() && value.back() == '\n') value.pop_back();
    EXPECT_TRUE(std::regex_match(value, std::regex(field.pattern)))
        << field.name << ": \"" << value << "\"";
  }
}

TEST_F(Package, DependsOnAdbAndTheSharedLibraries) {
  const std::string depends = output_of({"dpkg-deb", "-f", deb.string(), "Depends"});
  std::set<std::string> names;
  std::istringstream list(depends);
  for (std::string item; std::getline(list, item, ',');) {
    std::istringstream words(item);
    std::string name;
    words >> name;
    names.insert(name);
  }
  for (const std::string needed :
       {"adb", "libmicrohttpd12", "libpcre2-8-0", "libc6", "libstdc++6"}) {
    EXPECT_EQ(names.count(needed), 1u) << needed << " missing from Depends: " << depends;
  }
}

// The tools folder is what `cmake --install` lays out, in /opt/quorbel, plus
// the launcher in /usr/bin; everything executable and owned by root.
TEST_F(Package, HoldsTheInstalledToolsFolderAndTheLauncher) {
  const auto entries = listing(deb);
  std::set<std::string> files;
  for (const auto& [path, entry] : entries) {
    if (entry.is_file()) files.insert(path);
    EXPECT_EQ(entry.owner, "root/root") << path;
  }

  const fs::path stage = scratch.scratch() / "stage";
  output_of({QUORBEL_CMAKE, "--install", QUORBEL_BUILD_DIR, "--prefix", INSTALL_DIR.string()},
            {"DESTDIR=" + stage.string()});
  std::set<std::string> expected = files_below(stage);
  expected.insert(LAUNCHER);
  EXPECT_EQ(files, expected);

  const std::string executables[] = {
      std::string(TOOLS) + "quorbel-agent",
      std::string(TOOLS) + "from-Android-SDK/platform-tools/adb",
      std::string(TOOLS) + "run-emulator",
      std::string(TOOLS) + "reset-emulator",
      std::string(TOOLS) + "kill-emulator",
      LAUNCHER,
  };
  for (const auto& path : executables) {
    const auto found = entries.find(path);
    if (found == entries.end()) {
      ADD_FAILURE() << path << " is not in the package";
      continue;
    }
    EXPECT_EQ(found->second.mode, "-rwxr-xr-x") << path;
  }
}

TEST_F(Package, ShipsTheScriptsAndALauncherThatStartsTheInstalledAgent) {
  const fs::path root = unpack();
  struct Shipped {
    std::string in_package;
    std::string in_source;
  };
  const Shipped shipped[] = {
      {"opt/quorbel/from-Android-SDK/platform-tools/adb", "adb"},
      {"opt/quorbel/run-emulator", "run-emulator"},
      {"opt/quorbel/reset-emulator", "reset-emulator"},
      {"opt/quorbel/kill-emulator", "kill-emulator"},
  };
  for (const auto& s : shipped) {
    EXPECT_EQ(read_file(root / s.in_package),
              read_file(fs::path(QUORBEL_SCRIPTS_DIR) / s.in_source))
        << s.in_package;
  }

  const auto launcher = lines_of(read_file(root / "usr/bin/quorbel-agent"));
  ASSERT_FALSE(launcher.empty());
  EXPECT_EQ(launcher.front(), "#!/bin/sh");
  // The agent's tools folder is the folder of the path it was started by.
  EXPECT_EQ(launcher.back(), "exec " + (INSTALL_DIR / "quorbel-agent").string() + " \"$@\"");
}

// Started from the unpacked tree, the agent takes that tree's folder for its
// tools folder and runs the packaged adb wrapper. The wrapper is pointed at a
// fake SDK adb, so that nothing reaches a real adb server or emulator on this
// machine, not even the packaged kill-emulator as the agent ends.
TEST_F(Package, UnpackedAgentServesFromItsOwnFolder) {
  const fs::path tools_dir = unpack() / "opt" / "quorbel";
  scratch.fake_adb(
      "if [ \"$1\" = devices ]; then printf 'List of devices attached\\nR58M\\tdevice\\n\\n'; fi\n"
      "exit 0\n");
  const fs::path home = scratch.scratch() / "home";
  fs::create_directories(home);
  const std::vector<std::string> env = {
      "ANDROID_HOME=" + scratch.adb().parent_path().parent_path().string(), "ANDROID_SDK_ROOT=",
      // Should Debian's adb run all the same, its server is a private one.
      "ANDROID_ADB_SERVER_PORT=" + std::to_string(40000 + getpid() % 20000),
      "HOME=" + home.string(), "TMPDIR=" + home.string()};

  PortLock port;
  Agent agent(scratch, {tools_dir / "quorbel-agent", {}, env, true});
  auto banner = agent.out_lines();
  banner.resize(7);
  EXPECT_EQ(banner[4], "Quorbel tools located here: " + tools_dir.string() + " ");
  EXPECT_EQ(banner[6], "ADB path: " + (tools_dir / "from-Android-SDK/platform-tools/adb").string());
  EXPECT_EQ(get("/ping/").body, R"({"status": "OK", "version": "26.255.0"})");
  EXPECT_EQ(get("/ucheck/").body, R"({"status": "OK", "device": "R58M", "version": "26.255.0"})")
      << agent.err();
  EXPECT_EQ(agent.stop(SIGINT), 0);
  EXPECT_NE(agent.out().find("Killed adb\n"), std::string::npos) << agent.out() << agent.err();
  const auto calls = scratch.calls("adb");
  ASSERT_FALSE(calls.empty());
  EXPECT_EQ(calls.front(), std::vector<std::string>{"devices"});
  EXPECT_EQ(calls.back(), std::vector<std::string>{"kill-server"});
}

}  // namespace
}  // namespace quorbel::testing
