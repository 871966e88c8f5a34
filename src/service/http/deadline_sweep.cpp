/*
 * Ends connections whose time ran out by walking a linked list of them from a single timer.
 * watch() links an item, deadline_set() arms the timer only for an earlier wake-up, and sweep()
 * expires what is due, then arms for the nearest deadline left. The mutex guards the list alone;
 * the timer and armed_at_ are used without it, which is why those calls belong on the loop.
 */
#include "service/http/deadline_sweep.hpp"

#include <time.h>

#include <algorithm>

namespace quorbel {

namespace {

// Deadlines are kept to the whole second after them, so that one wake-up
// ends every connection whose time ran out within that second.
SweepClock::time_point next_whole_second(SweepClock::time_point at) {
  // 10.2 s becomes 11 s; exactly 10 s stays.
  return std::chrono::ceil<std::chrono::seconds>(at);
}

}  // namespace

SweepClock::time_point coarse_now() noexcept {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC_COARSE, &now);
  return SweepClock::time_point(std::chrono::duration_cast<SweepClock::duration>(
      std::chrono::seconds(now.tv_sec) + std::chrono::nanoseconds(now.tv_nsec)));
}

void Expiring::leave_sweep() {
  if (sweep_ != nullptr) sweep_->forget(*this);
}

DeadlineSweep::DeadlineSweep(boost::asio::io_context& context) : timer_(context) {}

DeadlineSweep::~DeadlineSweep() {
  std::lock_guard lock(mutex_);
  for (Expiring* item = first_; item != nullptr;) {
    Expiring* next = item->next_;
    // With this null, a later leave_sweep() does nothing instead of reaching a destroyed sweep.
    item->sweep_ = nullptr;
    item->previous_ = item->next_ = nullptr;
    item = next;
  }
}

void DeadlineSweep::watch(Expiring& item) {
  std::lock_guard lock(mutex_);
  item.sweep_ = this;
  item.previous_ = nullptr;
  item.next_ = first_;
  if (first_ != nullptr) first_->previous_ = &item;
  first_ = &item;
}

void DeadlineSweep::forget(Expiring& item) {
  std::lock_guard lock(mutex_);
  if (item.previous_ != nullptr) {
    item.previous_->next_ = item.next_;
  } else if (first_ == &item) {
    first_ = item.next_;
  }
  if (item.next_ != nullptr) item.next_->previous_ = item.previous_;
  item.sweep_ = nullptr;
  item.previous_ = item.next_ = nullptr;
}

void DeadlineSweep::deadline_set(SweepClock::time_point at) {
  // A later deadline needs no arming: the sweep already due reads each item's current deadline and
  // arms again from that.
  if (at < armed_at_) arm(at);
}

void DeadlineSweep::arm(SweepClock::time_point at) {
  armed_at_ = next_whole_second(at);
  // Moving the expiry cancels a wait still pending; its handler gets an error and does not sweep.
  timer_.expires_at(armed_at_);
  timer_.async_wait([this](const boost::system::error_code& error) {
    if (!error) sweep();
  });
}

void DeadlineSweep::sweep() {
  // No wake-up is pending now. Were the old time left here, later deadlines would look covered and
  // nothing would be armed.
  armed_at_ = SweepClock::time_point::max();
  const auto now = SweepClock::now();
  auto next = SweepClock::time_point::max();
  {
    // Expiring closes a connection's socket; its handlers, which may end
    // it, run later, not within this walk.
    std::lock_guard lock(mutex_);
    for (Expiring* item = first_; item != nullptr; item = item->next_) {
      const auto deadline = item->deadline();
      if (deadline <= now) {
        // Runs with the mutex held, so an expire() that called leave_sweep() directly would
        // deadlock.
        item->expire();
      } else {
        next = std::min(next, deadline);
      }
    }
  }
  if (next != SweepClock::time_point::max() && next < armed_at_) arm(next);
}

}  // namespace quorbel
