#include "banner.hpp"

#include <sys/utsname.h>

#include <algorithm>

namespace quorbel::testing {

Lines expected_banner(std::string_view version, std::string_view machine,
                      std::string_view platdir) {
  const std::string folder(platdir);
  // Joined with one "/", also to the root folder.
  const std::string adb =
      (folder.ends_with('/') ? folder : folder + "/") + "from-Android-SDK/platform-tools/adb";
  return {
      "Quorbel version: " + std::string(version) + " ",
      "",
      "Architecture: " + std::string(machine) + " ",
      "",
      "Quorbel tools located here: " + folder + " ",
      "",
      "ADB path: " + adb,
  };
}

std::string this_machine() {
  utsname names{};
  uname(&names);
  return names.machine;
}

Lines banner_of(const Lines& output) {
  return Lines(output.begin(),
               output.begin() + static_cast<std::ptrdiff_t>(std::min(output.size(), BANNER_LINES)));
}

std::optional<Lines> after_banner(const Lines& output) {
  if (output.size() < BANNER_LINES) return std::nullopt;
  return Lines(output.begin() + static_cast<std::ptrdiff_t>(BANNER_LINES), output.end());
}

}  // namespace quorbel::testing
