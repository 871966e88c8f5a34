#include "tooling/status/look_up_run.hpp"

#include <algorithm>
#include <utility>

#include "service/base/small_thread.hpp"
#include "tooling/commands/system_failure.hpp"

namespace quorbel {

BoundedRun run_within(const std::string& command_line, const LookUpBounds& bounds) {
  using std::chrono::milliseconds;
  const auto left =
      std::chrono::duration_cast<milliseconds>(bounds.deadline - std::chrono::steady_clock::now());
  return run_bounded(command_line, std::clamp(left, milliseconds(0), bounds.per_command),
                     bounds.most_output);
}

LookUpRun::LookUpRun(std::string command_line, const LookUpBounds& bounds)
    : command_line_(std::move(command_line)), bounds_(bounds) {
  check(start_small_thread(&LookUpRun::run, this, LOOK_UP_STACK_BYTES, &thread_), "pthread_create");
}

LookUpRun::~LookUpRun() {
  join();
}

void* LookUpRun::run(void* self) {
  auto& look_up = *static_cast<LookUpRun*>(self);
  try {
    look_up.result_ = run_within(look_up.command_line_, look_up.bounds_);
  } catch (...) {
    look_up.failure_ = std::current_exception();
  }
  return nullptr;
}

void LookUpRun::join() {
  if (joined_) return;
  pthread_join(thread_, nullptr);
  joined_ = true;
}

BoundedRun LookUpRun::result() {
  join();
  if (failure_) std::rethrow_exception(failure_);
  return std::move(result_);
}

}  // namespace quorbel
