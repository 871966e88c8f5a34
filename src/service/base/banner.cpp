/*
 * Builds the start-up lines as text and leaves printing to the caller; the empty strings become
 * blank lines.
 */
#include "service/base/banner.hpp"

#include <sys/utsname.h>

namespace quorbel {

std::vector<std::string> banner_lines(std::string_view version, std::string_view machine,
                                      const ToolPaths& tools) {
  // The tail follows the value directly: version "1.2" gives "Quorbel version: 1.2 " with a
  // closing space.
  auto with = [](std::string_view label, std::string_view value, std::string_view tail) {
    std::string line(label);
    line += ' ';
    line += value;
    line += tail;
    return line;
  };
  return {
      with("Quorbel version:", version, " "),
      "",
      with("Architecture:", machine, " "),
      "",
      with("Quorbel tools located here:", tools.PLATDIR, " "),
      "",
      with("ADB path:", tools.ADB, ""),
  };
}

std::string machine_name() {
  utsname names{};
  if (uname(&names) != 0) return {};
  return names.machine;
}

}  // namespace quorbel
