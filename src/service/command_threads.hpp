// The threads that run command requests' handlers: one for each request, with
// a small stack, so that the server's loop never waits for a command. Counts
// them, so that the server can wait for every one before it stops.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <mutex>

#include "config.hpp"
#include "service/crowd_trim.hpp"

namespace quorbel {

class CommandThreads {
 public:
  using Work = void (*)(void* argument);

  CommandThreads() = default;
  CommandThreads(const CommandThreads&) = delete;
  CommandThreads& operator=(const CommandThreads&) = delete;

  // Runs `work(argument)` on a new thread. Returns false, and runs nothing,
  // once stop_and_wait() was called or when no thread can be made.
  bool start(Work work, void* argument);

  // Refuses further work, then waits until every started work has returned.
  void stop_and_wait();

 private:
  struct Task;
  static void* run(void* task);
  void finished();

  std::mutex mutex_;
  std::condition_variable all_done_;
  std::size_t running_ = 0;
  bool stopping_ = false;
  CrowdTrim trim_{config::COMMAND_CROWD};
};

}  // namespace quorbel
