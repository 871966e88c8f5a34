// Reading the answers of the status page's look-ups: adb's version lines and
// the device's package manager on one package.
#pragma once

#include <string>
#include <string_view>

namespace quorbel {

struct AdbVersion {
  std::string version;       // "Android Debug Bridge version 1.0.41, Version 29.0.6-debian"
  std::string installed_as;  // the adb program that ran; empty when adb does not say
  std::string source;        // adb_source of it; filled in by whoever knows the SDK folders
  bool operator==(const AdbVersion&) const = default;
};

// `adb version`: its first line, with the "Version ..." line behind it when
// there is one, and the path of the "Installed as PATH" line.
AdbVersion parse_adb_version(std::string_view output);

// Whose adb ran, from its "Installed as" path: "the Android SDK's adb
// (ANDROID_HOME)" or "(ANDROID_SDK_ROOT)" when the path is that SDK's
// platform-tools/adb (the SDK folders given with symbolic links resolved, as
// adb gives its own path), "Debian's adb" for Debian's package, else empty.
std::string adb_source(std::string_view installed_as, std::string_view android_home,
                       std::string_view android_sdk_root);

struct PackageState {
  bool installed = false;
  std::string version;  // versionName, when the device tells it
  bool operator==(const PackageState&) const = default;
};

// `dumpsys package NAME`: installed when a "Package [NAME]" line is there;
// the version is the first "versionName=" after it.
PackageState parse_package_state(std::string_view output, std::string_view package);

// The package part of an activity's component name, "org.example/.Main".
std::string_view package_of(std::string_view component);

}  // namespace quorbel
