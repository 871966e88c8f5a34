// The pool of command workers: jobs that come at once run at once, up to the
// pool's size, also when a worker was idle before them; beyond the pool they
// wait their turn, and a stop drops those that waited.
#include "service/http/command_workers.hpp"

#include <gtest/gtest.h>
#include <sys/syscall.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>

namespace quorbel::testing {
namespace {

using namespace std::chrono_literals;

// Jobs that hold their worker until released, and count what happened.
struct Gate {
  std::mutex mutex;
  std::condition_variable changed;
  int running = 0;
  int ran = 0;
  int dropped = 0;
  bool open = false;

  // Waits up to 5 s until `count` jobs run at once.
  bool wait_running(int count) {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, 5s, [&] { return running >= count; });
  }
  void release() {
    std::lock_guard lock(mutex);
    open = true;
    changed.notify_all();
  }
};

class HeldJob final : public CommandJob {
 public:
  explicit HeldJob(Gate& gate) : gate_(gate) {}
  void run() override {
    std::unique_lock lock(gate_.mutex);
    ++gate_.running;
    gate_.changed.notify_all();
    gate_.changed.wait_for(lock, 10s, [&] { return gate_.open; });
    --gate_.running;
    ++gate_.ran;
    gate_.changed.notify_all();
  }
  void drop() override {
    std::lock_guard lock(gate_.mutex);
    ++gate_.dropped;
    gate_.changed.notify_all();
  }

 private:
  Gate& gate_;
};

// The ids of this process's threads.
std::set<std::string> threads_now() {
  std::set<std::string> ids;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    ids.insert(task.path().filename());
  }
  return ids;
}

// The threads of this process that are not among `before`.
std::set<std::string> threads_since(const std::set<std::string>& before) {
  std::set<std::string> made;
  for (const auto& id : threads_now()) {
    if (!before.contains(id)) made.insert(id);
  }
  return made;
}

// Each of `threads` waits in the kernel for a futex (an idle worker waits for
// the pool's condition), seen twice in a row, for 10 s at most.
bool all_wait(const std::set<std::string>& threads) {
  const auto waiting = [&] {
    for (const auto& id : threads) {
      std::ifstream call("/proc/self/task/" + id + "/syscall");
      long number = -1;
      if (!(call >> number) || number != SYS_futex) return false;
    }
    return true;
  };
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  int seen = 0;
  while (seen < 2) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    seen = waiting() ? seen + 1 : 0;
    std::this_thread::sleep_for(20ms);
  }
  return true;
}

TEST(CommandWorkers, JobsThatComeAtOnceRunAtOnceUpToThePool) {
  const struct {
    const char* what;
    int idle_before;  // workers left idle by earlier jobs
    int jobs;
  } cases[] = {
      {"a fresh pool", 0, 4},
      {"one worker idle before", 1, 4},
      {"two workers idle before", 2, 6},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    constexpr int POOL = 8;
    const std::set<std::string> before = threads_now();
    CommandWorkers workers(POOL);
    if (c.idle_before > 0) {
      Gate warm;
      for (int i = 0; i < c.idle_before; ++i) workers.submit(std::make_unique<HeldJob>(warm));
      ASSERT_TRUE(warm.wait_running(c.idle_before));
      warm.release();
      std::unique_lock lock(warm.mutex);
      ASSERT_TRUE(warm.changed.wait_for(lock, 5s, [&] { return warm.ran == c.idle_before; }));
      lock.unlock();
      const auto made = threads_since(before);
      ASSERT_EQ(made.size(), static_cast<std::size_t>(c.idle_before));
      ASSERT_TRUE(all_wait(made)) << "the workers are not back waiting for the next job";
    }
    Gate gate;
    for (int i = 0; i < c.jobs; ++i) workers.submit(std::make_unique<HeldJob>(gate));
    EXPECT_TRUE(gate.wait_running(c.jobs))
        << "only " << gate.running << " of " << c.jobs << " jobs run at once";
    // The idle workers took jobs; a thread was made for each of the others.
    EXPECT_EQ(threads_since(before).size(), static_cast<std::size_t>(c.jobs));
    gate.release();
    workers.stop_and_wait();
    EXPECT_EQ(gate.ran + gate.dropped, c.jobs);
  }
}

TEST(CommandWorkers, JobsBeyondThePoolWaitAndAStopDropsThem) {
  CommandWorkers workers(2);
  Gate gate;
  for (int i = 0; i < 5; ++i) workers.submit(std::make_unique<HeldJob>(gate));
  ASSERT_TRUE(gate.wait_running(2));
  std::this_thread::sleep_for(100ms);
  {
    std::lock_guard lock(gate.mutex);
    EXPECT_EQ(gate.running, 2) << "more jobs run than the pool has workers";
  }
  std::thread stopper([&] { workers.stop_and_wait(); });
  {
    // The waiting jobs are dropped before the running ones end.
    std::unique_lock lock(gate.mutex);
    EXPECT_TRUE(gate.changed.wait_for(lock, 5s, [&] { return gate.dropped == 3; }))
        << gate.dropped << " dropped";
  }
  gate.release();
  stopper.join();
  EXPECT_EQ(gate.ran, 2);
  EXPECT_EQ(gate.dropped, 3);
  // After the stop a job is dropped at once.
  workers.submit(std::make_unique<HeldJob>(gate));
  EXPECT_EQ(gate.dropped, 4);
}

}  // namespace
}  // namespace quorbel::testing
