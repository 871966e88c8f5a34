/*
 * Runs each piece of work on a detached thread of its own and keeps a count in place of joining.
 * start() counts the thread before making it and hands it a heap-allocated Task, which run()
 * frees. Both run() and a start() that failed count out through finished(), and stop_and_wait()
 * waits for zero.
 */
#include "service/command_threads.hpp"

#include <pthread.h>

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
    // Counted under the same lock as the check of stopping_, so that stop_and_wait() cannot find
    // zero while a thread is still about to be made.
    ++running_;
  }
  trim_.opened();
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
    // Null, or a task that no thread has taken over, so it is still owned here.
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
  // Before the count: once it is down to none, stop_and_wait() may return and
  // this object go.
  trim_.closed();
  std::lock_guard lock(mutex_);
  // Notified under the lock for the same reason.
  if (--running_ == 0) all_done_.notify_all();
}

void CommandThreads::stop_and_wait() {
  std::unique_lock lock(mutex_);
  stopping_ = true;
  all_done_.wait(lock, [this] { return running_ == 0; });
}

}  // namespace quorbel
