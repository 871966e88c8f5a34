#include "still_serving.hpp"

#include <gtest/gtest.h>

#include "agent_replies.hpp"

namespace quorbel::testing {

void expect_still_serving(Agent& agent, const std::string& what,
                          const std::optional<std::string>& ucheck_serial) {
  ASSERT_TRUE(agent.running()) << "the agent ended: " << what << "\n" << agent.err();
  const HttpReply ping = get("/ping/");
  EXPECT_EQ(ping.status, 200) << "/ping/ " << what;
  EXPECT_EQ(ping.body, ok_reply()) << "/ping/ " << what;
  if (ucheck_serial) {
    EXPECT_EQ(get("/ucheck/").body, device_reply(*ucheck_serial)) << "/ucheck/ " << what;
  }
}

}  // namespace quorbel::testing
