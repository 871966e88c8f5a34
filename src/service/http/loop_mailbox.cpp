#include "service/http/loop_mailbox.hpp"

#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <system_error>

namespace quorbel {

namespace {

int open_eventfd() {
  const int fd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (fd < 0) throw std::system_error(errno, std::generic_category(), "eventfd");
  return fd;
}

}  // namespace

LoopMailbox::LoopMailbox(boost::asio::io_context& context) : wake_(context, open_eventfd()) {
  wait();
}

void LoopMailbox::post(std::function<void()> work) {
  bool first = false;
  {
    std::lock_guard lock(mutex_);
    first = posted_.empty();
    posted_.push_back(std::move(work));
  }
  // One word wakes the loop for everything queued until it runs.
  if (first) {
    const std::uint64_t one = 1;
    while (::write(wake_.native_handle(), &one, sizeof one) < 0 && errno == EINTR) {
    }
  }
}

void LoopMailbox::wait() {
  wake_.async_wait(boost::asio::posix::stream_descriptor::wait_read,
                   [this](const boost::system::error_code& error) {
                     if (error) return;
                     run_posted();
                     wait();
                   });
}

void LoopMailbox::run_posted() {
  std::uint64_t words = 0;
  while (::read(wake_.native_handle(), &words, sizeof words) < 0 && errno == EINTR) {
  }
  {
    std::lock_guard lock(mutex_);
    running_.swap(posted_);
  }
  for (auto& work : running_) {
    auto taken = std::move(work);
    taken();
  }
  running_.clear();
}

}  // namespace quorbel
