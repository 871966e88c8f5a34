// Console lines. Each line is written whole with its line feed in one go and
// reaches the console at once, also when it is a pipe or a file and when
// requests print side by side.
#pragma once

#include <string_view>

namespace quorbel {

// A line on standard output.
void say(std::string_view line);

// A line on standard error.
void complain(std::string_view line);

}  // namespace quorbel
