// Runs another program (no shell) with a time limit, for tests that drive
// tools such as chromium, openssl, dpkg-buildpackage, dpkg-deb, adb and the
// emulator scripts.
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "process.hpp"

namespace quorbel::testing {

struct CommandResult {
  bool finished = false;  // false: it was killed at the time limit
  int status = -1;        // exit status, or the negative signal number
  std::string out;
  std::string err;
  bool ok() const { return finished && status == 0; }
};

// Runs `argv` as start_program does with `options`, but always in a process
// group of its own. At the time limit the whole group is killed; when the
// program ends, whatever it left running in its group is killed too.
CommandResult run_command(const std::vector<std::string>& argv, std::chrono::milliseconds limit,
                          StartOptions options = {});

// The full path of `program` found on PATH, if it is there.
std::optional<std::filesystem::path> find_program(const std::string& program);

}  // namespace quorbel::testing
