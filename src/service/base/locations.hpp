// Where the tools live: the tools folder is the directory part of the path by
// which the agent was started, made absolute and normalised by text alone.
#pragma once

#include <string>
#include <string_view>

namespace quorbel {

struct ToolPaths {
  std::string PLATDIR;
  std::string ADB;
  std::string RUN_EMULATOR;
  std::string RESET_EMULATOR;
  std::string KILL_EMULATOR;
};

// Everything up to the last "/", without the trailing "/"s unless it is all "/".
// Empty when the path holds no "/".
std::string directory_part(std::string_view path);

// Collapses "//", drops ".", lets ".." remove the component before it (at the
// root it is dropped). No trailing "/" but for the root itself. Expects an
// absolute path; looks nothing up on disk.
std::string normalise_path(std::string_view absolute_path);

// The tools folder for a program started as `argv0` with working directory `cwd`.
std::string make_platdir(std::string_view argv0, std::string_view cwd);

// The four tool paths inside `platdir`.
ToolPaths tool_paths(std::string platdir);

// True when `argv0`'s directory part is relative, so the working directory is needed.
bool needs_working_directory(std::string_view argv0);

}  // namespace quorbel
