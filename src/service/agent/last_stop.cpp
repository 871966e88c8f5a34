/*
 * Polls the console against a steady-clock deadline, then leaves through _exit.
 */
#include "service/agent/last_stop.hpp"

#include <unistd.h>

#include <thread>

namespace quorbel {

void end_when_stop_overruns(std::chrono::milliseconds grace,
                            const std::function<bool()>& console_held,
                            const std::function<int()>& exit_status) {
  const auto deadline = std::chrono::steady_clock::now() + grace;
  while (std::chrono::steady_clock::now() < deadline && !console_held()) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // _exit skips atexit handlers and static destructors, which could otherwise wait on threads
  // still running.
  _exit(exit_status());
}

}  // namespace quorbel
