// The text of a line without what may stand around it: blanks and tabs, and
// the carriage return of a line that ended with "\r\n" when only "\n" was
// taken off (sysfs files, adb's and a device's answers).
#pragma once

#include <string_view>

namespace quorbel {

inline constexpr std::string_view BLANKS_AND_CR = " \t\r";

// `text` without BLANKS_AND_CR at either end.
inline std::string_view trim_line(std::string_view text) {
  const auto first = text.find_first_not_of(BLANKS_AND_CR);
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(BLANKS_AND_CR) - first + 1);
}

}  // namespace quorbel
