#include "service/http/owner_look_ups.hpp"

#include <system_error>
#include <utility>
#include <vector>

#include "service/base/small_thread.hpp"

namespace quorbel {

namespace {

// The look-up keeps its buffers on the heap.
constexpr std::size_t STACK_BYTES = 128 * 1024;
// Questions answered together at most.
constexpr std::size_t BATCH_LIMIT = 256;

}  // namespace

OwnerLookUps::OwnerLookUps(OwnerSource source, std::vector<std::string> tables, BeforeLookUp before)
    : owners_(source, std::move(tables)), before_(std::move(before)) {
  const int error = start_small_thread(&OwnerLookUps::run, this, STACK_BYTES, &thread_);
  if (error != 0) throw std::system_error(error, std::generic_category(), "owner look-ups");
}

OwnerLookUps::~OwnerLookUps() {
  stop();
}

void OwnerLookUps::ask(const ConnectionEnds& ends, ino_t own_inode, Answer answer) {
  {
    std::lock_guard lock(mutex_);
    if (stopping_) return;
    asked_.push_back({ends, own_inode, std::move(answer)});
  }
  asked_or_stopping_.notify_one();
}

void OwnerLookUps::stop() {
  {
    std::lock_guard lock(mutex_);
    if (stopping_) return;
    stopping_ = true;
  }
  asked_or_stopping_.notify_one();
  pthread_join(thread_, nullptr);
  std::deque<Asked> dropped;
  {
    std::lock_guard lock(mutex_);
    dropped.swap(asked_);
  }
}

void* OwnerLookUps::run(void* self) {
  static_cast<OwnerLookUps*>(self)->look_up_each();
  return nullptr;
}

void OwnerLookUps::look_up_each() {
  std::vector<Asked> batch;
  std::vector<OwnerQuestion> questions;
  for (;;) {
    batch.clear();
    {
      std::unique_lock lock(mutex_);
      asked_or_stopping_.wait(lock, [this] { return stopping_ || !asked_.empty(); });
      if (stopping_) return;
      // All that waits, answered together: a dump, where one is needed,
      // serves them all.
      while (!asked_.empty() && batch.size() < BATCH_LIMIT) {
        batch.push_back(std::move(asked_.front()));
        asked_.pop_front();
      }
    }
    // A failure here (out of memory) answers with no owner: the connections
    // are refused, and the thread goes on.
    try {
      questions.clear();
      for (const auto& asked : batch) {
        if (before_) before_(asked.ends);
        questions.push_back({asked.ends, asked.own_inode, std::nullopt});
      }
      owners_.answer(questions);
    } catch (...) {
      questions.clear();
    }
    for (std::size_t i = 0; i < batch.size(); ++i) {
      try {
        batch[i].answer(i < questions.size() ? questions[i].owner : std::nullopt);
      } catch (...) {
        // The answer could not be handed on: letting go of it closes the
        // connection.
      }
    }
  }
}

}  // namespace quorbel
