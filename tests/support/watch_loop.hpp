// A device watch run as its owner's loop runs it: wait until its descriptor
// is readable or its next wake has come, then process(). For the programs
// that link the watch's library (header only: the support library links no
// floor of the agent).
#pragma once

#include <poll.h>

#include <algorithm>
#include <chrono>
#include <functional>

#include "tooling/watch/device_watch.hpp"

namespace quorbel::testing {

// Runs the watch until `done` holds (true) or `limit` has passed (false).
inline bool run_watch_until(DeviceWatch& watch, const std::function<bool()>& done,
                            std::chrono::milliseconds limit) {
  using Clock = std::chrono::steady_clock;
  const Clock::time_point end = Clock::now() + limit;
  for (;;) {
    if (done()) return true;
    const Clock::time_point now = Clock::now();
    if (now >= end) return false;
    Clock::time_point until = end;
    if (const auto wake = watch.next_wake()) until = std::min(until, *wake);
    const auto wait = std::chrono::ceil<std::chrono::milliseconds>(until - now);
    pollfd ready{watch.fd(), POLLIN, 0};
    poll(&ready, 1, static_cast<int>(std::max<std::chrono::milliseconds::rep>(wait.count(), 0)));
    watch.process(Clock::now());
  }
}

// Runs the watch for `time`, whatever happens.
inline void run_watch_for(DeviceWatch& watch, std::chrono::milliseconds time) {
  run_watch_until(
      watch, [] { return false; }, time);
}

}  // namespace quorbel::testing
