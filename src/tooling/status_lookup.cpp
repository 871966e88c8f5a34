#include "tooling/status_lookup.hpp"

#include <mutex>
#include <vector>

#include "service/small_thread.hpp"
#include "tooling/look_up_run.hpp"
#include "tooling/runner.hpp"

namespace quorbel {

namespace {

using Waiter = std::function<void(const StatusLookup&)>;

struct Shared {
  std::mutex mutex;
  std::vector<Waiter> waiting;  // for the look-up that runs
  bool running = false;
  const ToolPaths* tools = nullptr;
};

Shared& shared() {
  static auto* instance = new Shared;  // a look-up may still end while the process ends
  return *instance;
}

void answer(std::vector<Waiter>& waiters, const StatusLookup& result) {
  for (auto& waiter : waiters) waiter(result);
}

void* run_look_up(void*) {
  auto& state = shared();
  StatusLookup result;
  StatusFacts facts;
  try {
    facts = collect_status(*state.tools);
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
  answer(waiters, result);
  return nullptr;
}

}  // namespace

void look_up_status(const ToolPaths& tools, std::function<void(const StatusLookup&)> done) {
  auto& state = shared();
  {
    std::lock_guard lock(state.mutex);
    state.waiting.push_back(std::move(done));
    if (state.running) return;
    state.tools = &tools;
    state.running = start_small_thread(&run_look_up, nullptr, LOOK_UP_STACK_BYTES) == 0;
    if (state.running) return;
    done = std::move(state.waiting.back());
    state.waiting.pop_back();
  }
  done(StatusLookup{});
}

}  // namespace quorbel
