// What the desktop shows comes from a feed: the device watch in the agent
// (tooling/watch/device_watch.hpp has the same shape), a feed of their own
// in tests. The desktop's thread polls fd() for reading and calls process()
// when it is readable or next_wake() has come, then shows state() and the
// notices it takes.
#pragma once

#include <chrono>
#include <optional>
#include <vector>

#include "tooling/watch/desk_state.hpp"
#include "tooling/watch/device_watch.hpp"

namespace quorbel::desktop {

class DeskFeed {
 public:
  virtual ~DeskFeed() = default;
  virtual int fd() const = 0;
  virtual void process(std::chrono::steady_clock::time_point now) = 0;
  virtual std::optional<std::chrono::steady_clock::time_point> next_wake() const = 0;
  virtual const DeskState& state() const = 0;
  virtual std::vector<Notice> take_notices() = 0;
};

}  // namespace quorbel::desktop
