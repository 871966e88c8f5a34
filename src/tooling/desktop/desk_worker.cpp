/*
 * Hands jobs from the posting threads to a single worker thread through a queue guarded by mutex_;
 * posted_ wakes the worker when a job or the end arrives.
 */
#include "tooling/desktop/desk_worker.hpp"

#include <utility>

#include "service/base/small_thread.hpp"

namespace quorbel::desktop {

namespace {

// It runs commands through the runner, as a command worker does.
constexpr std::size_t STACK_BYTES = 256 * 1024;

}  // namespace

DeskWorker::DeskWorker() {
  started_ = start_small_thread(&DeskWorker::run, this, STACK_BYTES, &thread_) == 0;
}

DeskWorker::~DeskWorker() {
  if (!started_) return;
  {
    std::lock_guard lock(mutex_);
    ending_ = true;
    jobs_.clear();
  }
  posted_.notify_one();
  pthread_join(thread_, nullptr);
}

void DeskWorker::post(std::function<void()> job) {
  {
    std::lock_guard lock(mutex_);
    if (ending_) return;
    jobs_.push_back(std::move(job));
  }
  posted_.notify_one();
}

void* DeskWorker::run(void* self) {
  static_cast<DeskWorker*>(self)->work();
  return nullptr;
}

void DeskWorker::work() {
  for (;;) {
    std::function<void()> job;
    {
      std::unique_lock lock(mutex_);
      posted_.wait(lock, [this] { return ending_ || !jobs_.empty(); });
      // Tested before the queue is touched, so once ending_ is set no further job starts.
      if (ending_) return;
      job = std::move(jobs_.front());
      jobs_.pop_front();
    }
    // Called with mutex_ released, so a job may itself call post(), and posting threads never wait
    // for a job to finish.
    job();
  }
}

}  // namespace quorbel::desktop
