#include "service/http/deadline_sweep.hpp"

#include <algorithm>

namespace quorbel {

namespace {

// Items followed before the list is first cleared of those that are gone.
constexpr std::size_t FIRST_COMPACTION = 64;

// Deadlines are kept to the whole second after them, so that one wake-up
// ends every connection whose time ran out within that second.
SweepClock::time_point next_whole_second(SweepClock::time_point at) {
  return std::chrono::ceil<std::chrono::seconds>(at);
}

}  // namespace

DeadlineSweep::DeadlineSweep(boost::asio::io_context& context)
    : timer_(context), compact_at_(FIRST_COMPACTION) {}

void DeadlineSweep::watch(std::weak_ptr<Expiring> item) {
  items_.push_back(std::move(item));
  if (items_.size() < compact_at_) return;
  // Connections come and go between sweeps: the list is cleared of the gone
  // ones each time it doubles, so it stays within twice the open ones.
  std::erase_if(items_, [](const std::weak_ptr<Expiring>& held) { return held.expired(); });
  compact_at_ = std::max(FIRST_COMPACTION, 2 * items_.size());
  if (items_.capacity() > 2 * compact_at_) items_.shrink_to_fit();
}

void DeadlineSweep::deadline_set(SweepClock::time_point at) {
  if (at < armed_at_) arm(at);
}

void DeadlineSweep::arm(SweepClock::time_point at) {
  armed_at_ = next_whole_second(at);
  timer_.expires_at(armed_at_);
  timer_.async_wait([this](const boost::system::error_code& error) {
    if (!error) sweep();
  });
}

void DeadlineSweep::sweep() {
  armed_at_ = SweepClock::time_point::max();
  const auto now = SweepClock::now();
  auto next = SweepClock::time_point::max();
  std::erase_if(items_, [&](const std::weak_ptr<Expiring>& held) {
    const auto item = held.lock();
    if (!item) return true;
    const auto deadline = item->deadline();
    if (deadline <= now) {
      item->expire();
    } else {
      next = std::min(next, deadline);
    }
    return false;
  });
  compact_at_ = std::max(FIRST_COMPACTION, 2 * items_.size());
  if (items_.capacity() > 2 * compact_at_) items_.shrink_to_fit();
  if (next != SweepClock::time_point::max() && next < armed_at_) arm(next);
}

}  // namespace quorbel
