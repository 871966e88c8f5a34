/*
 * Joins the version text: 7, 3, 1 and "b" give "7.3.1b". VERSION is built during dynamic
 * initialisation, so static initialisers in other source files cannot count on it being ready.
 */
#include "service/base/version.hpp"

#include "config.hpp"

namespace quorbel {

std::string format_version(int platform, int companion, int minor, std::string_view extras) {
  std::string text =
      std::to_string(platform) + "." + std::to_string(companion) + "." + std::to_string(minor);
  text += extras;
  return text;
}

const std::string VERSION = format_version(config::ANDROID_PLATFORM, config::COMPANION_VERSION,
                                           config::MINOR_VERSION, config::BUILD_EXTRAS);

}  // namespace quorbel
