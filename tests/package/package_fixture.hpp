// The Debian package that dpkg-buildpackage made from a copy of the source
// (tests/package/build_deb): where it is, and the tools to look into it.
#pragma once

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "agent_fixture.hpp"
#include "agent_replies.hpp"
#include "command.hpp"
#include "files.hpp"

namespace quorbel::testing {

inline const fs::path DEB_DIR = QUORBEL_DEB_DIR;
// The tools folder and the launcher, as the package holds them.
inline const fs::path INSTALLED_TOOLS = "/usr/lib/quorbel-agent";
inline const fs::path INSTALLED_LAUNCHER = "/usr/bin/quorbel-agent";

// What `argv` printed on standard output; throws when it fails.
inline std::string output_of(const std::vector<std::string>& argv,
                             const std::vector<std::string>& env = {}) {
  const CommandResult result = run_command(argv, 240s, {.env = env});
  if (!result.ok()) {
    std::string line;
    for (const auto& word : argv) line += word + " ";
    throw std::runtime_error(line + "failed (" + std::to_string(result.status) +
                             "): " + result.out + result.err);
  }
  return result.out;
}

inline std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream stream(text);
  for (std::string line; std::getline(stream, line);) lines.push_back(line);
  return lines;
}

// Writes an executable file.
inline void write_executable(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
  fs::permissions(path, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
}

inline std::string architecture() {
  const auto lines = lines_of(output_of({"dpkg", "--print-architecture"}));
  return lines.empty() ? std::string() : lines[0];
}

// "quorbel-agent_<version>_amd64.deb" and the like in DEB_DIR.
inline fs::path built(const std::string& name) {
  return DEB_DIR / name;
}

class Package : public ::testing::Test {
 protected:
  void SetUp() override {
    arch = architecture();
    ASSERT_FALSE(arch.empty());
    deb = built("quorbel-agent_" + BUILD_VERSION + "_" + arch + ".deb");
    ASSERT_TRUE(fs::exists(deb)) << deb << " was not made";
  }

  // A package unpacked into a fresh temporary folder (dpkg-deb -x).
  fs::path unpack(const fs::path& package, const std::string& name = "unpacked") {
    const fs::path root = scratch.scratch() / name;
    output_of({"dpkg-deb", "-x", package.string(), root.string()});
    return root;
  }
  fs::path unpack() { return unpack(deb); }

  // `path` (absolute, as installed) below an unpacked root.
  static fs::path below(const fs::path& root, const fs::path& path) {
    return root / path.relative_path();
  }

  ToolsFolder scratch;  // its temporary scratch folder, and for Agent
  std::string arch;
  fs::path deb;
};

}  // namespace quorbel::testing
