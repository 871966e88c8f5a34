#include <gtest/gtest.h>

#include "banner.hpp"
#include "expected.hpp"
#include "service/base/banner.hpp"
#include "service/base/version.hpp"

namespace quorbel {
namespace {

using testing::AGENT_VERSION;
using testing::expected_banner;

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
  EXPECT_EQ(banner_lines(AGENT_VERSION, "x86_64", tool_paths("/opt/my tools")),
            expected_banner(AGENT_VERSION, "x86_64", "/opt/my tools"));
  // No architecture named, and the root for tools folder.
  EXPECT_EQ(banner_lines("1.2.3x", "", tool_paths("/")), expected_banner("1.2.3x", "", "/"));
}

}  // namespace
}  // namespace quorbel
