// The watcher of the stop after a second end signal: it ends the process at
// once when the console is held, else when the grace has passed (not
// before), and with the status it is given, 1 once the agent could not
// serve.
#include "service/agent/last_stop.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>

namespace quorbel {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

TEST(LastStopDeathTest, AFreeConsoleGetsTheWholeGraceThenTheGivenStatus) {
  for (const int status : {0, 1}) {
    const auto start = Clock::now();
    EXPECT_EXIT(end_when_stop_overruns(
                    500ms, [] { return false; }, [status] { return status; }),
                ::testing::ExitedWithCode(status), "")
        << "status " << status;
    EXPECT_GE(Clock::now() - start, 500ms) << "ended before the grace had passed";
  }
}

TEST(LastStopDeathTest, AHeldConsoleEndsTheProcessWithoutWaitingForTheGrace) {
  const struct {
    const char* what;
    int free_answers;  // how many times the console is free before it is held
  } cases[] = {{"held from the start", 0}, {"held after a while", 20}};
  for (const auto& c : cases) {
    const auto start = Clock::now();
    EXPECT_EXIT(
        {
          std::atomic<int> asked{0};
          end_when_stop_overruns(
              120s, [&] { return asked++ >= c.free_answers; }, [] { return 1; });
        },
        ::testing::ExitedWithCode(1), "")
        << c.what;
    EXPECT_LT(Clock::now() - start, 60s) << c.what << ": it waited for the grace";
  }
}

}  // namespace
}  // namespace quorbel
