// POSIX shell quoting.
#pragma once

#include <string>
#include <string_view>

namespace quorbel {

// One shell word that stands for exactly `text`: the text in single quotes,
// each single quote inside written as '\''. The shell expands nothing in it.
std::string shell_quote(std::string_view text);

}  // namespace quorbel
