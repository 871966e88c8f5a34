/*
 * Keeps one action behind a mutex. run_exit_hook() moves it out under the lock but calls it
 * unlocked, so an action that calls back in here does not deadlock.
 */
#include "service/exit_hook.hpp"

#include <mutex>

namespace quorbel {

namespace {

struct ExitHook {
  std::mutex mutex;
  std::function<void()> action;
  bool done = false;
};

ExitHook& hook() {
  static auto* instance = new ExitHook;  // outlives every thread
  return *instance;
}

}  // namespace

void install_exit_hook(std::function<void()> action) {
  std::lock_guard lock(hook().mutex);
  hook().action = std::move(action);
  // Lets a newly installed action run even after an earlier one has.
  hook().done = false;
}

void run_exit_hook() {
  std::function<void()> action;
  {
    std::lock_guard lock(hook().mutex);
    if (hook().done) return;
    hook().done = true;
    action = std::move(hook().action);
  }
  if (action) action();
}

}  // namespace quorbel
