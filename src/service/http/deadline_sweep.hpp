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
#include <mutex>
#include <utility>  // Boost 1.74's Asio uses std::exchange without including it

namespace quorbel {

using SweepClock = std::chrono::steady_clock;

// The same clock as SweepClock, as of the kernel's last tick (a few
// milliseconds behind at most): read without asking the hardware, for the
// deadlines noted on every read and write.
SweepClock::time_point coarse_now() noexcept;

class DeadlineSweep;

// What the sweep follows: a connection with a deadline, or none. It is
// linked into its loop's sweep from watch() until it leaves, which its
// destructor must do first.
class Expiring {
 public:
  // SweepClock::time_point::max() when there is no deadline.
  virtual SweepClock::time_point deadline() const = 0;
  // The deadline has passed: end the connection. Called on the loop.
  virtual void expire() = 0;

 protected:
  ~Expiring() = default;
  // Stops being followed; from any thread (a connection ends on another
  // thread only when its loop could not take it back, for want of memory).
  void leave_sweep();

 private:
  friend class DeadlineSweep;
  DeadlineSweep* sweep_ = nullptr;
  Expiring* previous_ = nullptr;
  Expiring* next_ = nullptr;
};

class DeadlineSweep {
 public:
  explicit DeadlineSweep(boost::asio::io_context& context);
  // Lets go of the items still followed: they may outlive the sweep when
  // their loop ends.
  ~DeadlineSweep();
  DeadlineSweep(const DeadlineSweep&) = delete;
  DeadlineSweep& operator=(const DeadlineSweep&) = delete;

  // Follows `item` until it leaves; call on the loop.
  void watch(Expiring& item);
  // A followed item's deadline is now `at`: the sweep wakes by then. Call
  // on the loop.
  void deadline_set(SweepClock::time_point at);

 private:
  friend class Expiring;
  void forget(Expiring& item);
  void arm(SweepClock::time_point at);
  void sweep();

  boost::asio::steady_timer timer_;
  SweepClock::time_point armed_at_ = SweepClock::time_point::max();
  std::mutex mutex_;  // over the list
  Expiring* first_ = nullptr;
};

}  // namespace quorbel
