/*
 * Derives the tools' paths from argv[0] and, when that is not absolute, the working directory.
 * Paths are handled purely as text: symbolic links are not resolved and existence is not checked.
 */
#include "service/base/locations.hpp"

#include <vector>

namespace quorbel {

std::string directory_part(std::string_view path) {
  const auto last = path.rfind('/');
  if (last == std::string_view::npos) return {};
  std::string_view dir = path.substr(0, last + 1);
  // For "/agent" the directory is "/"; trimming its slash would leave "", which means no directory
  // at all.
  if (dir.find_first_not_of('/') == std::string_view::npos) return std::string(dir);
  while (!dir.empty() && dir.back() == '/') dir.remove_suffix(1);
  return std::string(dir);
}

std::string normalise_path(std::string_view absolute_path) {
  std::vector<std::string_view> parts;
  std::size_t pos = 0;
  // Splits at slashes: "/opt/x/../bin/." leaves opt and bin, giving "/opt/bin". Empty parts from
  // doubled or final slashes are dropped.
  while (pos <= absolute_path.size()) {
    auto end = absolute_path.find('/', pos);
    if (end == std::string_view::npos) end = absolute_path.size();
    const auto part = absolute_path.substr(pos, end - pos);
    if (part == "..") {
      // At the root ".." has nothing to remove and is ignored.
      if (!parts.empty()) parts.pop_back();
    } else if (!part.empty() && part != ".") {
      parts.push_back(part);
    }
    pos = end + 1;
  }
  if (parts.empty()) return "/";
  std::string result;
  for (const auto part : parts) {
    result += '/';
    result += part;
  }
  return result;
}

bool needs_working_directory(std::string_view argv0) {
  const auto dir = directory_part(argv0);
  return dir.empty() || dir.front() != '/';
}

std::string make_platdir(std::string_view argv0, std::string_view cwd) {
  const auto dir = directory_part(argv0);
  if (!dir.empty() && dir.front() == '/') return normalise_path(dir);
  // With cwd "/srv" and argv0 "./bin/agent" this joins to "/srv/./bin", normalised to "/srv/bin".
  std::string joined(cwd);
  joined += '/';
  joined += dir;
  return normalise_path(joined);
}

namespace {

std::string join(const std::string& dir, std::string_view rest) {
  // The root already is a slash, so it is left out to avoid "//run-emulator".
  std::string path = dir == "/" ? std::string() : dir;
  path += '/';
  path += rest;
  return path;
}

}  // namespace

ToolPaths tool_paths(std::string platdir) {
  ToolPaths paths;
  paths.ADB = join(platdir, "from-Android-SDK/platform-tools/adb");
  paths.RUN_EMULATOR = join(platdir, "run-emulator");
  paths.RESET_EMULATOR = join(platdir, "reset-emulator");
  paths.KILL_EMULATOR = join(platdir, "kill-emulator");
  // Moved last, because the joins above still read it.
  paths.PLATDIR = std::move(platdir);
  return paths;
}

}  // namespace quorbel
