#include "service/command_threads.hpp"

#include <malloc.h>
#include <pthread.h>

#include <algorithm>

#include "config.hpp"

namespace quorbel {

struct CommandThreads::Task {
  CommandThreads* owner;
  Work work;
  void* argument;
};

bool CommandThreads::start(Work work, void* argument) {
  {
    std::lock_guard lock(mutex_);
    if (stopping_) return false;
    peak_ = std::max(peak_, ++running_);
  }
  auto* task = new (std::nothrow) Task{this, work, argument};
  pthread_attr_t attributes;
  bool made = task != nullptr && pthread_attr_init(&attributes) == 0;
  if (made) {
    pthread_t thread;
    made = pthread_attr_setstacksize(&attributes, config::COMMAND_STACK_BYTES) == 0 &&
           pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED) == 0 &&
           pthread_create(&thread, &attributes, &CommandThreads::run, task) == 0;
    pthread_attr_destroy(&attributes);
  }
  if (!made) {
    delete task;
    finished();
  }
  return made;
}

void* CommandThreads::run(void* opaque) {
  const Task task = *static_cast<Task*>(opaque);
  delete static_cast<Task*>(opaque);
  task.work(task.argument);
  task.owner->finished();
  return nullptr;
}

void CommandThreads::finished() {
  bool burst_over = false;
  {
    std::lock_guard lock(mutex_);
    if (--running_ == 0) {
      burst_over = peak_ >= config::COMMAND_BURST;
      peak_ = 0;
      // Notified under the lock: once it is released, stop_and_wait() may
      // return and this object go.
      all_done_.notify_all();
    }
  }
  // The last thread of a burst hands back the memory that the burst's
  // threads used and freed.
  if (burst_over) malloc_trim(0);
}

void CommandThreads::stop_and_wait() {
  std::unique_lock lock(mutex_);
  stopping_ = true;
  all_done_.wait(lock, [this] { return running_ == 0; });
}

}  // namespace quorbel
