#include "service/frame_state.hpp"

#include "service/http_answer.hpp"

namespace quorbel {

FrameState::FrameState(std::span<const Endpoint> table, const ToolPaths& paths)
    : endpoints(table), tools(paths), fixed(table.size()) {
  for (std::size_t i = 0; i < table.size(); ++i) {
    if (table[i].serving != Serving::AT_ONCE) continue;
    const Outcome outcome = table[i].handler(tools, {});
    const Reply reply = outcome ? *outcome : frame_reply(table[i], 500, "Internal Server Error\n");
    fixed[i] = {std::string(status_line(reply.status)), reply_rest(reply, false)};
  }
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
