// The desktop's worker: a thread of its own that runs, one after another,
// the jobs that may wait (commands: the opener), so that the bus's thread
// never does. It sleeps while it has none.
#pragma once

#include <pthread.h>

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>

namespace quorbel::desktop {

class DeskWorker {
 public:
  DeskWorker();
  // Runs the job that runs now to its end, drops the others and joins.
  ~DeskWorker();
  DeskWorker(const DeskWorker&) = delete;
  DeskWorker& operator=(const DeskWorker&) = delete;

  // False when the thread could not be started.
  bool started() const { return started_; }

  // Runs `job` on the worker's thread after those posted before it.
  // Safe from any thread.
  void post(std::function<void()> job);

 private:
  static void* run(void* self);
  void work();

  std::mutex mutex_;
  std::condition_variable posted_;
  std::deque<std::function<void()>> jobs_;
  bool ending_ = false;
  bool started_ = false;
  pthread_t thread_{};
};

}  // namespace quorbel::desktop
