#include "tooling/status_lookup.hpp"

#include <pthread.h>

#include <mutex>
#include <vector>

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

bool start_thread() {
  pthread_attr_t attributes;
  if (pthread_attr_init(&attributes) != 0) return false;
  pthread_t thread;
  const bool made = pthread_attr_setstacksize(&attributes, LOOK_UP_STACK_BYTES) == 0 &&
                    pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED) == 0 &&
                    pthread_create(&thread, &attributes, &run_look_up, nullptr) == 0;
  pthread_attr_destroy(&attributes);
  return made;
}

}  // namespace

void look_up_status(const ToolPaths& tools, std::function<void(const StatusLookup&)> done) {
  auto& state = shared();
  {
    std::lock_guard lock(state.mutex);
    state.waiting.push_back(std::move(done));
    if (state.running) return;
    state.tools = &tools;
    state.running = start_thread();
    if (state.running) return;
    done = std::move(state.waiting.back());
    state.waiting.pop_back();
  }
  done(StatusLookup{});
}

}  // namespace quorbel
