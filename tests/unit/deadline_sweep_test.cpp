// One loop's deadline sweep with several connections of different
// deadlines: each is ended once its deadline has passed and not before, the
// timer is armed again for those still ahead, and a connection that left the
// middle of the list, or that has no deadline, is never ended.
#include "service/http/deadline_sweep.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <chrono>
#include <future>
#include <string>
#include <thread>
#include <vector>

namespace quorbel::testing {
namespace {

using namespace std::chrono_literals;

// Stands for a connection: ended at most once, when the sweep says so.
class Connection : public Expiring {
 public:
  explicit Connection(std::string name) : name(std::move(name)) {}
  ~Connection() { leave_sweep(); }
  SweepClock::time_point deadline() const override { return deadline_; }
  void expire() override {
    ended_at = SweepClock::now();
    deadline_ = SweepClock::time_point::max();
    ++ends;
  }
  void set(SweepClock::time_point at) { deadline_ = at; }
  void leave() { leave_sweep(); }

  const std::string name;
  SweepClock::time_point set_at{};  // when its deadline was to pass
  std::atomic<SweepClock::time_point> ended_at{SweepClock::time_point::min()};
  std::atomic<int> ends{0};

 private:
  SweepClock::time_point deadline_ = SweepClock::time_point::max();
};

template <typename Condition>
bool eventually(Condition done, std::chrono::milliseconds limit = 20s) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(10ms);
  }
  return true;
}

// Runs `work` on the loop and waits for it.
template <typename Work>
void on_loop(boost::asio::io_context& context, Work work) {
  std::promise<void> done;
  boost::asio::post(context, [&] {
    work();
    done.set_value();
  });
  done.get_future().wait();
}

TEST(DeadlineSweep, ConnectionsOfDifferentDeadlinesOnOneLoop) {
  boost::asio::io_context context;
  auto guard = boost::asio::make_work_guard(context);
  DeadlineSweep sweep(context);
  std::thread loop([&] { context.run(); });

  const struct {
    const char* name;
    std::chrono::milliseconds after;  // -1: no deadline
    bool leaves;                      // leaves the sweep before its deadline
    bool ends;                        // within the test's time
  } cases[] = {
      {"first, in a second", 1000ms, false, true},
      {"no deadline", -1ms, false, false},
      {"an hour on", 3600'000ms, false, false},
      {"leaves from the middle", 1000ms, true, false},
      {"in two and a half seconds", 2500ms, false, true},
      {"in a second as well", 1000ms, false, true},
      {"in four seconds", 4000ms, false, true},
  };
  std::vector<std::unique_ptr<Connection>> connections;
  for (const auto& c : cases) connections.push_back(std::make_unique<Connection>(c.name));
  on_loop(context, [&] {
    const auto now = SweepClock::now();
    for (std::size_t i = 0; i < connections.size(); ++i) {
      Connection& connection = *connections[i];
      sweep.watch(connection);
      if (cases[i].after < 0ms) continue;
      connection.set_at = now + cases[i].after;
      connection.set(connection.set_at);
      sweep.deadline_set(connection.set_at);
    }
    // Watched in order, the one that leaves is in the middle of the list.
    for (std::size_t i = 0; i < connections.size(); ++i) {
      if (cases[i].leaves) connections[i]->leave();
    }
  });

  for (std::size_t i = 0; i < connections.size(); ++i) {
    if (!cases[i].ends) continue;
    const Connection& connection = *connections[i];
    SCOPED_TRACE(connection.name);
    ASSERT_TRUE(eventually([&] { return connection.ends.load() > 0; }))
        << "never ended: the sweep was not armed again for it";
    EXPECT_GE(connection.ended_at.load(), connection.set_at) << "ended before its deadline";
  }
  on_loop(context, [] {});  // a sweep under way has ended
  for (std::size_t i = 0; i < connections.size(); ++i) {
    EXPECT_EQ(connections[i]->ends.load(), cases[i].ends ? 1 : 0) << connections[i]->name;
  }

  guard.reset();
  context.stop();
  loop.join();
}

}  // namespace
}  // namespace quorbel::testing
