#include <gtest/gtest.h>

#include "expected.hpp"
#include "service/banner.hpp"
#include "service/version.hpp"

namespace quorbel {
namespace {

using testing::AGENT_VERSION;

TEST(Version, ThreeNumbersAndTheExtrasWithoutSeparator) {
  EXPECT_EQ(VERSION, AGENT_VERSION);
  EXPECT_EQ(format_version(26, 255, 0, ""), AGENT_VERSION);
  EXPECT_EQ(format_version(26, 255, 3, "beta2"), "26.255.3beta2");
  EXPECT_EQ(format_version(7, 0, 10, "-rc"), "7.0.10-rc");
}

// The build reads its project and package version from the build constants;
// the agent forms its own from the same constants. They must not differ.
TEST(Version, BuildAndPackageVersionIsTheAgentsVersion) {
  EXPECT_EQ(QUORBEL_BUILD_VERSION, VERSION);
}

TEST(Banner, SevenLinesWithTheirTrailingBlanks) {
  const auto lines = banner_lines(AGENT_VERSION, "x86_64", tool_paths("/opt/my tools"));
  const std::vector<std::string> expected = {
      "Quorbel version: " + std::string(AGENT_VERSION) + " ",
      "",
      "Architecture: x86_64 ",
      "",
      "Quorbel tools located here: /opt/my tools ",
      "",
      "ADB path: /opt/my tools/from-Android-SDK/platform-tools/adb",
  };
  EXPECT_EQ(lines, expected);
  EXPECT_EQ(banner_lines("1.2.3x", "", tool_paths("/"))[2], "Architecture:  ");
}

}  // namespace
}  // namespace quorbel
