// The status page's script and style sheet, served as files of their own:
// the page's Content-Security-Policy allows no inline script or style.
#pragma once

#include <string_view>

namespace quorbel {

extern const std::string_view STATUS_SCRIPT;
extern const std::string_view STATUS_STYLE;

}  // namespace quorbel
