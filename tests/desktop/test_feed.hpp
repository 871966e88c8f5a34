// A feed of the test's own for the desktop's thread, in place of the device
// watch: the test sets what it says and hands it notices, from its own
// thread, and the feed's descriptor wakes the desktop's thread for them.
#pragma once

#include <sys/eventfd.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <vector>

#include "tooling/desktop/desk_feed.hpp"

namespace quorbel::testing {

class TestFeed final : public desktop::DeskFeed {
 public:
  explicit TestFeed(DeskState first = {}) : fd_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
    state_ = first;
    next_state_ = first;
  }
  ~TestFeed() override { close(fd_); }

  void set(const DeskState& state) {
    {
      std::lock_guard lock(mutex_);
      next_state_ = state;
    }
    wake();
  }
  void add(const Notice& notice) {
    {
      std::lock_guard lock(mutex_);
      next_notices_.push_back(notice);
    }
    wake();
  }
  // How many notices the desktop's thread has taken so far.
  int taken() const { return taken_; }

  int fd() const override { return fd_; }
  void process(std::chrono::steady_clock::time_point) override {
    uint64_t count = 0;
    [[maybe_unused]] const auto read_bytes = read(fd_, &count, sizeof count);
    std::lock_guard lock(mutex_);
    state_ = next_state_;
    for (auto& notice : next_notices_) notices_.push_back(std::move(notice));
    next_notices_.clear();
  }
  std::optional<std::chrono::steady_clock::time_point> next_wake() const override {
    return std::nullopt;
  }
  const DeskState& state() const override { return state_; }
  std::vector<Notice> take_notices() override {
    std::vector<Notice> taken;
    taken.swap(notices_);
    taken_ += static_cast<int>(taken.size());
    return taken;
  }

 private:
  void wake() {
    const uint64_t one = 1;
    [[maybe_unused]] const auto written = write(fd_, &one, sizeof one);
  }

  int fd_;
  std::mutex mutex_;
  DeskState next_state_;
  std::vector<Notice> next_notices_;
  // The desktop's thread's own.
  DeskState state_;
  std::vector<Notice> notices_;
  std::atomic<int> taken_{0};
};

}  // namespace quorbel::testing
