// What the event loop polls for one file descriptor, and whom it tells.
#pragma once

#include <functional>

namespace quorbel::standin {

struct Watch {
  int fd;
  short events;
  std::function<void(short revents)> handle;
};

}  // namespace quorbel::standin
