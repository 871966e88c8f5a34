// The version text that every JSON reply carries.
#pragma once

#include <string>
#include <string_view>

namespace quorbel {

// "%d.%d.%d%s": three numbers joined by dots, the extras straight behind the third.
std::string format_version(int platform, int companion, int minor, std::string_view extras);

// Formed once from the build constants.
extern const std::string VERSION;

}  // namespace quorbel
