#include "tooling/watch/device_requests.hpp"

#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <mutex>
#include <vector>

#include "tooling/watch/device_watch.hpp"

namespace quorbel {

namespace {

// Never destroyed: a command worker may note a request while the process
// ends.
struct Listeners {
  std::mutex lock;
  std::vector<int> fds;
};

Listeners& listeners() {
  static auto* const all = new Listeners;
  return *all;
}

}  // namespace

void add_request_listener(int eventfd) {
  Listeners& all = listeners();
  const std::lock_guard hold(all.lock);
  all.fds.push_back(eventfd);
}

void remove_request_listener(int eventfd) {
  Listeners& all = listeners();
  const std::lock_guard hold(all.lock);
  std::erase(all.fds, eventfd);
}

void note_device_request() {
  Listeners& all = listeners();
  const std::lock_guard hold(all.lock);
  for (const int fd : all.fds) {
    // A counter that is full already wakes the watch: EAGAIN is no loss.
    const std::uint64_t one = 1;
    (void)!write(fd, &one, sizeof one);
  }
}

}  // namespace quorbel
