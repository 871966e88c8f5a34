#include "service/http/owner_look_ups.hpp"

#include <system_error>
#include <utility>

#include "service/small_thread.hpp"

namespace quorbel {

namespace {

// The look-up keeps its buffers on the heap.
constexpr std::size_t STACK_BYTES = 128 * 1024;

}  // namespace

OwnerLookUps::OwnerLookUps(OwnerSource source, std::vector<std::string> tables,
                           BeforeLookUp before)
    : owners_(source, std::move(tables)), before_(std::move(before)) {
  const int error = start_small_thread(&OwnerLookUps::run, this, STACK_BYTES, &thread_);
  if (error != 0) throw std::system_error(error, std::generic_category(), "owner look-ups");
  running_ = true;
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
  if (running_) pthread_join(thread_, nullptr);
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
  for (;;) {
    std::optional<Asked> next;
    {
      std::unique_lock lock(mutex_);
      asked_or_stopping_.wait(lock, [this] { return stopping_ || !asked_.empty(); });
      if (stopping_) return;
      next.emplace(std::move(asked_.front()));
      asked_.pop_front();
    }
    // A failure here (out of memory) answers with no owner: the connection
    // is refused, and the thread goes on.
    std::optional<uid_t> owner;
    try {
      if (before_) before_(next->ends);
      owner = owners_.owner(next->ends, next->own_inode);
    } catch (...) {
      owner.reset();
    }
    try {
      next->answer(owner);
    } catch (...) {
      // The answer could not be handed on: letting go of it closes the connection.
    }
  }
}

}  // namespace quorbel
