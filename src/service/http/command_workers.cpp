#include "service/http/command_workers.hpp"

#include <optional>
#include <utility>

#include "config.hpp"
#include "service/base/small_thread.hpp"

namespace quorbel {

HandlerJob::HandlerJob(const Endpoint& endpoint, const ToolPaths& tools, std::string rest,
                       std::shared_ptr<ReplyWaiter> waiter, LoopMailbox& mailbox)
    : endpoint_(endpoint),
      tools_(tools),
      rest_(std::move(rest)),
      reply_(std::move(waiter), mailbox) {}

void HandlerJob::run() {
  try {
    reply_.answer(endpoint_.handler(tools_, rest_));
  } catch (...) {
    // The handler failed: the failure reply. Out of memory to hand the
    // outcome back, or even the failure: the job lets go of the connection,
    // which then closes.
    try {
      reply_.fail();
    } catch (...) {
    }
  }
}

void HandlerJob::drop() {
  try {
    reply_.answer(std::nullopt);
  } catch (...) {
    // Out of memory to hand it back: letting go of the connection closes it.
  }
}

CommandWorkers::CommandWorkers(std::size_t workers) : limit_(workers) {}

CommandWorkers::~CommandWorkers() {
  stop_and_wait();
}

void CommandWorkers::submit(std::unique_ptr<CommandJob> job) {
  bool wake = false;
  {
    std::lock_guard lock(mutex_);
    if (!stopping_) {
      waiting_.push_back(std::move(job));
      if (idle_ > 0) {
        // This job's worker: no longer idle for the next job, which finds
        // another, or makes one, even before this one is up.
        --idle_;
        ++woken_;
        wake = true;
      } else if (threads_ < limit_ && !add_thread() && threads_ == 0) {
        // No thread could be made and none runs: the job cannot run.
        job = std::move(waiting_.back());
        waiting_.pop_back();
      }
      // Otherwise a worker that runs takes the job in its turn.
    }
  }
  // Woken once the lock is let go, so that the worker does not wake only to
  // wait for it; the pool outlives every loop that submits to it.
  if (wake) changed_.notify_one();
  if (job) job->drop();
}

// Called with the lock held.
bool CommandWorkers::add_thread() {
  const bool made =
      start_small_thread(&CommandWorkers::work, this, config::COMMAND_STACK_BYTES) == 0;
  if (made) ++threads_;
  return made;
}

void* CommandWorkers::work(void* pool) {
  static_cast<CommandWorkers*>(pool)->serve();
  return nullptr;
}

void CommandWorkers::serve() {
  std::unique_lock lock(mutex_);
  for (;;) {
    if (stopping_) break;
    if (waiting_.empty()) {
      ++idle_;
      changed_.wait(lock, [this] { return woken_ > 0 || stopping_; });
      if (woken_ > 0) {
        --woken_;  // a job's submitter counted this worker out of the idle ones
      } else {
        --idle_;
      }
      continue;  // a worker that was busy may have taken the job meanwhile
    }
    auto job = std::move(waiting_.front());
    waiting_.pop_front();
    lock.unlock();
    job->run();
    job.reset();
    lock.lock();
  }
  // The last one out tells stop_and_wait(); notified under the lock, so that
  // the pool cannot go before this thread is done with it.
  if (--threads_ == 0) changed_.notify_all();
}

void CommandWorkers::stop_and_wait() {
  std::deque<std::unique_ptr<CommandJob>> dropped;
  {
    std::lock_guard lock(mutex_);
    if (!stopping_) {
      stopping_ = true;
      dropped.swap(waiting_);
      changed_.notify_all();
    }
  }
  for (auto& job : dropped) job->drop();
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [this] { return threads_ == 0; });
}

}  // namespace quorbel
