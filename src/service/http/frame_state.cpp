#include "service/http/frame_state.hpp"

#include "service/http/request_handling.hpp"

namespace quorbel {

FrameState::FrameState(std::span<const Endpoint> table, const ToolPaths& paths, FrameSeams hooks)
    : endpoints(table),
      tools(paths),
      fixed(table.size()),
      failure(prepare_once(failure_reply(false))),
      failure_page(prepare_once(failure_reply(true))),
      seams(std::move(hooks)) {
  for (std::size_t i = 0; i < table.size(); ++i) {
    if (table[i].serving != Serving::AT_ONCE) continue;
    Outcome outcome;
    try {
      outcome = table[i].handler(tools, {});
    } catch (...) {
    }
    fixed[i] = outcome ? prepare_once(*outcome) : failure_for(table[i].this_computer_only());
  }
}

const PreparedReply& FrameState::fixed_reply(const Endpoint& endpoint) const {
  return fixed[static_cast<std::size_t>(&endpoint - endpoints.data())];
}

const PreparedReply& FrameState::failure_for(bool this_computer_only) const {
  return this_computer_only ? failure_page : failure;
}

bool FrameState::deferred_started() {
  std::lock_guard lock(mutex_);
  if (stopping_) return false;
  ++deferred_;
  return true;
}

void FrameState::deferred_answered() {
  std::lock_guard lock(mutex_);
  if (--deferred_ == 0) none_deferred_.notify_all();
}

void FrameState::stop_deferred() {
  std::unique_lock lock(mutex_);
  stopping_ = true;
  none_deferred_.wait(lock, [this] { return deferred_ == 0; });
}

}  // namespace quorbel
