// How other threads hand work to a loop: a command worker's outcome, a
// deferred request's answer. The work is queued under a lock of its own,
// which is let go before the loop is woken through an eventfd, so the loop
// never wakes only to wait for the lock of the thread that woke it (as it
// does when that thread posts to the loop's own queue, whose lock is held
// while the loop is woken).
#pragma once

#include <boost/asio/io_context.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <functional>
#include <mutex>
#include <utility>  // Boost 1.74's Asio uses std::exchange without including it
#include <vector>

namespace quorbel {

class LoopMailbox {
 public:
  // Opens the eventfd and waits on it; throws std::system_error when it
  // cannot be opened.
  explicit LoopMailbox(boost::asio::io_context& context);
  LoopMailbox(const LoopMailbox&) = delete;
  LoopMailbox& operator=(const LoopMailbox&) = delete;

  // From any thread: `work` runs on the loop, soon. Work that never ran is
  // destroyed with the mailbox.
  void post(std::function<void()> work);

 private:
  void wait();
  void run_posted();

  boost::asio::posix::stream_descriptor wake_;
  std::mutex mutex_;
  std::vector<std::function<void()>> posted_;
  std::vector<std::function<void()>> running_;  // the loop's own, reused
};

}  // namespace quorbel
