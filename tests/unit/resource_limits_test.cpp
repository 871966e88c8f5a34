/*
 * Checks how many connections are allowed for a given open-file limit, on both sides of the point
 * where a quarter of it outgrows 256.
 */
#include "service/base/resource_limits.hpp"

#include <gtest/gtest.h>

#include <limits>

namespace quorbel {
namespace {

TEST(ConnectionLimit, LeavesDescriptorsForTheAgentAndItsCommands) {
  struct Case {
    rlim_t open_files;
    unsigned connections;
    const char* what;
  };
  // For 20000 a quarter is 5000, which leaves 15000. For 1024 it is exactly 256, and for 300 only
  // 75, so 256 is taken and 44 remain.
  const Case cases[] = {
      {1024, 768, "the usual soft limit: 256 kept back"},
      {20000, 15000, "a quarter kept back once it is more than 256"},
      {1048576, 786432, "Debian's usual hard limit"},
      {300, 44, "a low limit still keeps 256 back"},
      {256, 1, "nothing left over: one connection all the same"},
      {0, 1, "no limit could be read"},
      {RLIM_INFINITY, std::numeric_limits<unsigned>::max(), "no limit at all"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(connection_limit(c.open_files), c.connections) << c.what;
  }
}

}  // namespace
}  // namespace quorbel
