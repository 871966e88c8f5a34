// The loop's mailbox, with several threads posting at once: each piece of
// work runs once, on the loop, in the order its poster posted it, also when
// it comes while the loop waits; none runs once the loop has stopped, and
// what was posted then is let go of with the mailbox.
#include "service/http/loop_mailbox.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

namespace quorbel::testing {
namespace {

using namespace std::chrono_literals;

// Polls `done` for at most `limit`.
template <typename Condition>
bool eventually(Condition done, std::chrono::milliseconds limit = 20s) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(5ms);
  }
  return true;
}

constexpr int POSTERS = 8;
constexpr int PIECES = 2000;  // of each poster

// What the loop saw, written only on the loop.
struct Seen {
  std::vector<std::vector<int>> order = std::vector<std::vector<int>>(POSTERS);
  int elsewhere = 0;  // pieces that ran off the loop's thread
  std::atomic<int> total{0};
};

TEST(LoopMailbox, PiecesPostedAtOnceFromManyThreadsRunOnceInTheirPostersOrder) {
  boost::asio::io_context context;
  auto mailbox = std::make_unique<LoopMailbox>(context);
  auto guard = boost::asio::make_work_guard(context);
  std::thread loop([&] { context.run(); });
  const auto loop_id = loop.get_id();
  Seen seen;

  std::atomic<bool> go{false};
  std::vector<std::thread> posters;
  for (int poster = 0; poster < POSTERS; ++poster) {
    posters.emplace_back([&, poster] {
      while (!go.load()) std::this_thread::yield();
      for (int i = 0; i < PIECES; ++i) {
        mailbox->post([&seen, loop_id, poster, i] {
          if (std::this_thread::get_id() != loop_id) ++seen.elsewhere;
          seen.order[poster].push_back(i);
          ++seen.total;
        });
      }
    });
  }
  go = true;
  for (auto& poster : posters) poster.join();
  ASSERT_TRUE(eventually([&] { return seen.total.load() >= POSTERS * PIECES; }))
      << seen.total.load() << " of " << POSTERS * PIECES << " pieces ran";

  // With everything run, the loop waits again; a piece posted now wakes it.
  std::atomic<bool> woke{false};
  std::thread([&] { mailbox->post([&] { woke = true; }); }).join();
  EXPECT_TRUE(eventually([&] { return woke.load(); })) << "a piece posted to a sleeping loop";

  guard.reset();
  context.stop();
  loop.join();
  EXPECT_EQ(seen.elsewhere, 0);
  for (int poster = 0; poster < POSTERS; ++poster) {
    SCOPED_TRACE("poster " + std::to_string(poster));
    ASSERT_EQ(seen.order[poster].size(), static_cast<std::size_t>(PIECES));
    for (int i = 0; i < PIECES; ++i) {
      ASSERT_EQ(seen.order[poster][i], i) << "the poster's pieces ran out of order or twice";
    }
  }

  // Once the loop has stopped, what is posted never runs, and is let go
  // of with the mailbox.
  const auto held = std::make_shared<int>(0);
  std::atomic<int> ran_after_stop{0};
  std::vector<std::thread> late;
  for (int poster = 0; poster < POSTERS; ++poster) {
    late.emplace_back([&, held] {
      for (int i = 0; i < 10; ++i) mailbox->post([&ran_after_stop, held] { ++ran_after_stop; });
    });
  }
  for (auto& poster : late) poster.join();
  EXPECT_EQ(ran_after_stop.load(), 0);
  mailbox.reset();
  EXPECT_EQ(held.use_count(), 1) << "work posted after the stop was kept";
  EXPECT_EQ(ran_after_stop.load(), 0);
}

}  // namespace
}  // namespace quorbel::testing
