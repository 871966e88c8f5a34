/*
 * Turns the output of `adb version` and `dumpsys package` into small structs, walking the trimmed
 * lines once from the top, and tells an adb's origin by comparing paths. Lines that match nothing
 * are passed over, so unexpected output leaves fields empty or false instead of raising an error.
 * The version parser leaves `source` empty, since it is not given the SDK folders that adb_source
 * needs.
 */
#include "tooling/status/status_parse.hpp"

#include <utility>
#include <vector>

#include "tooling/adb/device_list.hpp"
#include "tooling/commands/trim.hpp"

namespace quorbel {

namespace {

// The lines, each trimmed; they end as adb's device list lines do.
std::vector<std::string_view> lines(std::string_view text) {
  // These are views into `text`, which must outlive them.
  std::vector<std::string_view> result;
  std::size_t pos = 0;
  while (pos < text.size()) result.push_back(trim_line(next_line(text, pos)));
  return result;
}

}  // namespace

AdbVersion parse_adb_version(std::string_view output) {
  constexpr std::string_view INSTALLED = "Installed as ";
  AdbVersion result;
  for (const auto line : lines(output)) {
    if (line.empty()) continue;
    // The first line that isn't blank is taken whatever it says.
    if (result.version.empty()) {
      result.version = std::string(line);
    } else if (line.starts_with("Version ")) {
      result.version += ", " + std::string(line);
    } else if (line.starts_with(INSTALLED) && result.installed_as.empty()) {
      result.installed_as = std::string(trim_line(line.substr(INSTALLED.size())));
    }
  }
  return result;
}

std::string adb_source(std::string_view installed_as, std::string_view android_home,
                       std::string_view android_sdk_root) {
  if (installed_as.empty()) return {};
  for (const auto& [variable, sdk] :
       {std::pair{"ANDROID_HOME", android_home}, {"ANDROID_SDK_ROOT", android_sdk_root}}) {
    if (sdk.empty()) continue;
    std::string adb(sdk);
    // "/opt/sdk" and "/opt/sdk/" both become "/opt/sdk/platform-tools/adb".
    if (!adb.ends_with('/')) adb += '/';
    adb += "platform-tools/adb";
    if (installed_as == adb) return "the Android SDK's adb (" + std::string(variable) + ")";
  }
  if (installed_as.starts_with("/usr/lib/android-sdk/")) return "Debian's adb";
  return {};
}

PackageState parse_package_state(std::string_view output, std::string_view package) {
  constexpr std::string_view VERSION_NAME = "versionName=";
  // The closing bracket keeps "org.example" from matching "Package [org.example.other]".
  const std::string heading = "Package [" + std::string(package) + "]";
  PackageState state;
  for (const auto line : lines(output)) {
    if (!state.installed) {
      state.installed = line.starts_with(heading);
    } else if (line.starts_with(VERSION_NAME)) {
      state.version = std::string(trim_line(line.substr(VERSION_NAME.size())));
      break;
    } else if (line.starts_with("Package [")) {
      // Another package's block starts here, and its versionName must not be taken for this one's.
      break;
    }
  }
  return state;
}

std::string_view package_of(std::string_view component) {
  // Without a slash, find gives npos and the whole text is returned.
  return component.substr(0, component.find('/'));
}

}  // namespace quorbel
