// The time limits of a loop's connections, kept by one timer per loop: a
// connection notes its deadline (a clock read and a comparison, no timer of
// its own), and the sweep wakes at the earliest deadline it knows of, rounded
// up to the next whole second, and ends every connection whose deadline has
// passed. A limit is thus kept to within a second. With no deadline ahead the
// timer is not armed, so an idle loop never wakes.
#pragma once

#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <chrono>
#include <cstddef>
#include <memory>
#include <utility>  // Boost 1.74's Asio uses std::exchange without including it
#include <vector>

namespace quorbel {

using SweepClock = std::chrono::steady_clock;

// What the sweep follows: a connection with a deadline, or none.
class Expiring {
 public:
  // SweepClock::time_point::max() when there is no deadline.
  virtual SweepClock::time_point deadline() const = 0;
  // The deadline has passed: end the connection.
  virtual void expire() = 0;

 protected:
  ~Expiring() = default;
};

// Used only on its loop's thread.
class DeadlineSweep {
 public:
  explicit DeadlineSweep(boost::asio::io_context& context);
  DeadlineSweep(const DeadlineSweep&) = delete;
  DeadlineSweep& operator=(const DeadlineSweep&) = delete;

  // Follows `item` until it is gone; holds no claim on it.
  void watch(std::weak_ptr<Expiring> item);
  // A followed item's deadline is now `at`: the sweep wakes by then.
  void deadline_set(SweepClock::time_point at);

 private:
  void arm(SweepClock::time_point at);
  void sweep();

  boost::asio::steady_timer timer_;
  std::vector<std::weak_ptr<Expiring>> items_;
  std::size_t compact_at_;
  SweepClock::time_point armed_at_ = SweepClock::time_point::max();
};

}  // namespace quorbel
