/*
 * Cuts text at its first NUL, then repairs its UTF-8. The markup form escapes that result in a
 * single pass, so the ampersands it adds are not escaped again.
 */
#include "tooling/desktop/bus_text.hpp"

#include "service/base/utf8.hpp"

namespace quorbel::desktop {

std::string bus_text(std::string_view text) {
  return utf8_repaired(text.substr(0, text.find('\0')));
}

std::string markup_text(std::string_view text) {
  std::string escaped;
  for (const char c : bus_text(text)) {
    switch (c) {
      case '&':
        escaped += "&amp;";
        break;
      case '<':
        escaped += "&lt;";
        break;
      case '>':
        escaped += "&gt;";
        break;
      default:
        escaped += c;
    }
  }
  return escaped;
}

}  // namespace quorbel::desktop
