#include "tooling/status/status_lookup.hpp"

#include <mutex>
#include <vector>

#include "service/base/small_thread.hpp"
#include "tooling/commands/runner.hpp"
#include "tooling/status/look_up_run.hpp"

namespace quorbel {

namespace {

using Waiter = std::function<void(const StatusLookup&)>;

struct Shared {
  std::mutex mutex;
  std::vector<Waiter> waiting;  // for the look-up that runs
  bool running = false;
};

Shared& shared() {
  static auto* instance = new Shared;  // a look-up may still end while the process ends
  return *instance;
}

// Tells each waiter, whatever another one does: a waiter that throws (out
// of memory while it renders or posts its reply) is told again that the
// look-up failed, which answers its request with the failure reply, and
// when even that throws, it is let go.
void tell_waiters(std::vector<Waiter>& waiters, const StatusLookup& result) noexcept {
  for (auto& waiter : waiters) {
    try {
      waiter(result);
    } catch (...) {
      try {
        waiter(StatusLookup{.facts = nullptr, .interrupted = result.interrupted});
      } catch (...) {
      }
    }
  }
}

// The thread's argument is the agent's ToolPaths, made at its start and kept
// until it ends.
void* look_up_on_own_thread(void* tools) {
  auto& state = shared();
  StatusLookup result;
  StatusFacts facts;
  try {
    facts = collect_status(*static_cast<const ToolPaths*>(tools));
    result.facts = &facts;
  } catch (const CommandInterrupted&) {
    result.interrupted = true;
  } catch (...) {
  }
  std::vector<Waiter> waiters;
  {
    std::lock_guard lock(state.mutex);
    waiters.swap(state.waiting);
    state.running = false;
  }
  tell_waiters(waiters, result);
  return nullptr;
}

}  // namespace

void look_up_status(const ToolPaths& tools, std::function<void(const StatusLookup&)> done) {
  auto& state = shared();
  {
    std::lock_guard lock(state.mutex);
    state.waiting.push_back(std::move(done));
    if (state.running) return;
    // The thread only reads the paths; pthread's argument is a plain void*.
    void* const argument = const_cast<ToolPaths*>(&tools);
    state.running = start_small_thread(&look_up_on_own_thread, argument, LOOK_UP_STACK_BYTES) == 0;
    if (state.running) return;
    done = std::move(state.waiting.back());
    state.waiting.pop_back();
  }
  done(StatusLookup{});
}

}  // namespace quorbel
