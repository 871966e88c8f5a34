/*
 * Keeps strangers in a doubly linked list from oldest to newest, with the links inside the
 * strangers themselves and one mutex over links and count. Taking the oldest only unlinks and
 * returns it, so the caller can evict it after the lock is released.
 */
#include "service/http/stranger_connections.hpp"

namespace quorbel {

std::shared_ptr<Stranger> StrangerConnections::enter(const std::shared_ptr<Stranger>& stranger) {
  std::lock_guard lock(mutex_);
  Stranger& entering = *stranger;
  entering.held_ = stranger;
  entering.older_ = newest_;
  entering.newer_ = nullptr;
  (newest_ != nullptr ? newest_->newer_ : oldest_) = &entering;
  newest_ = &entering;
  entering.listed_ = true;
  // With a budget of 2, a third entry makes the count 3 and unlinking the oldest brings it back to
  // 2.
  if (++count_ <= budget_) return nullptr;
  return take_oldest_locked();
}

std::shared_ptr<Stranger> StrangerConnections::take_oldest() {
  std::lock_guard lock(mutex_);
  if (oldest_ == nullptr) return nullptr;
  return take_oldest_locked();
}

std::shared_ptr<Stranger> StrangerConnections::take_oldest_locked() {
  Stranger& oldest = *oldest_;
  // One that is ending waits for the lock in its destructor, to leave: it
  // finds itself gone.
  std::shared_ptr<Stranger> evicted = oldest.held_.lock();
  unlink(oldest);
  return evicted;
}

void StrangerConnections::unlink(Stranger& stranger) noexcept {
  (stranger.older_ != nullptr ? stranger.older_->newer_ : oldest_) = stranger.newer_;
  (stranger.newer_ != nullptr ? stranger.newer_->older_ : newest_) = stranger.older_;
  stranger.older_ = stranger.newer_ = nullptr;
  stranger.listed_ = false;
  --count_;
}

void StrangerConnections::leave(Stranger& stranger) noexcept {
  std::lock_guard lock(mutex_);
  // A stranger already taken as the oldest is no longer listed; unlinking it twice would corrupt
  // the ends and the count.
  if (stranger.listed_) unlink(stranger);
}

std::size_t StrangerConnections::count() {
  std::lock_guard lock(mutex_);
  return count_;
}

}  // namespace quorbel
