#include "service/http/stranger_connections.hpp"

namespace quorbel {

std::shared_ptr<Stranger> StrangerConnections::enter(const std::shared_ptr<Stranger>& stranger) {
  std::lock_guard lock(mutex_);
  stranger->place_ = listed_.insert(listed_.end(), {stranger.get(), stranger});
  stranger->listed_ = true;
  if (listed_.size() <= budget_) return nullptr;
  return take_oldest_locked();
}

std::shared_ptr<Stranger> StrangerConnections::take_oldest() {
  std::lock_guard lock(mutex_);
  if (listed_.empty()) return nullptr;
  return take_oldest_locked();
}

std::shared_ptr<Stranger> StrangerConnections::take_oldest_locked() {
  Stranger::Listed& oldest = listed_.front();
  // One that is ending waits for the lock in its destructor, to leave: it
  // finds itself gone.
  std::shared_ptr<Stranger> evicted = oldest.held.lock();
  oldest.stranger->listed_ = false;
  listed_.pop_front();
  return evicted;
}

void StrangerConnections::leave(Stranger& stranger) noexcept {
  std::lock_guard lock(mutex_);
  if (!stranger.listed_) return;
  stranger.listed_ = false;
  listed_.erase(stranger.place_);
}

std::size_t StrangerConnections::count() {
  std::lock_guard lock(mutex_);
  return listed_.size();
}

}  // namespace quorbel
