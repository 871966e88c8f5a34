#include "service/http/pending_reply.hpp"

#include <utility>

#include "service/http/loop_mailbox.hpp"

namespace quorbel {

bool DeferredCount::enter() {
  std::lock_guard lock(mutex_);
  if (stopping_) return false;
  ++pending_;
  return true;
}

void DeferredCount::leave() {
  std::lock_guard lock(mutex_);
  if (--pending_ == 0) none_left_.notify_all();
}

void DeferredCount::stop_and_wait() {
  std::unique_lock lock(mutex_);
  stopping_ = true;
  none_left_.wait(lock, [this] { return pending_ == 0; });
}

PendingReply::PendingReply(std::shared_ptr<ReplyWaiter> waiter, LoopMailbox& mailbox)
    : waiter_(std::move(waiter)), mailbox_(mailbox) {}

PendingReply::PendingReply(Counted, std::shared_ptr<ReplyWaiter> waiter, LoopMailbox& mailbox,
                           DeferredCount& count)
    : waiter_(std::move(waiter)), mailbox_(mailbox), count_(&count) {}

std::shared_ptr<PendingReply> PendingReply::deferred(std::shared_ptr<ReplyWaiter> waiter,
                                                     LoopMailbox& mailbox, DeferredCount& count) {
  if (!count.enter()) return nullptr;
  try {
    return std::make_shared<PendingReply>(Counted{}, std::move(waiter), mailbox, count);
  } catch (...) {
    count.leave();
    throw;
  }
}

// Whoever holds the last reference lets go of it unanswered (a deferred
// handler that dropped its responder): the connection goes first, then the
// count, so that the server, which may go once nothing is counted, outlives
// the connection.
PendingReply::~PendingReply() {
  if (!waiter_) return;
  waiter_.reset();
  uncount();
}

std::shared_ptr<ReplyWaiter> PendingReply::take() {
  std::lock_guard lock(mutex_);
  return std::move(waiter_);
}

template <class Step>
void PendingReply::hand_back(Step step) {
  auto waiter = take();
  if (!waiter) return;  // answered already
  // The count goes however the post ends: had it failed, the work it was to
  // run let go of the connection first.
  struct Uncount {
    PendingReply& reply;
    ~Uncount() { reply.uncount(); }
  } then_uncount{*this};
  mailbox_.post([waiter = std::move(waiter), step = std::move(step)]() mutable { step(*waiter); });
}

void PendingReply::answer(Outcome outcome) {
  hand_back([outcome = std::move(outcome)](ReplyWaiter& waiter) mutable {
    waiter.deliver(std::move(outcome));
  });
}

void PendingReply::fail() {
  hand_back([](ReplyWaiter& waiter) { waiter.fail(); });
}

// On the loop, whose connections outlive the server's wait for the count:
// the connection may still be held after the count.
bool PendingReply::withdraw() {
  const auto waiter = take();
  if (!waiter) return false;
  uncount();
  return true;
}

void PendingReply::uncount() noexcept {
  if (count_ != nullptr) count_->leave();
}

}  // namespace quorbel
