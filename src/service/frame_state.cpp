/*
 * Makes the fixed replies while the server's state is built, and counts deferred requests so that
 * a stop can wait for them. Each deferred_started() that returned true needs exactly one
 * deferred_answered(); without it stop_deferred() would wait for good.
 */
#include "service/frame_state.hpp"

#include "service/http_answer.hpp"

namespace quorbel {

namespace {

FrameState::Fixed made_once(const Reply& reply) {
  return {std::string(status_line(reply.status)), reply_rest(reply, false)};
}

}  // namespace

FrameState::FrameState(std::span<const Endpoint> table, const ToolPaths& paths, FrameSeams hooks)
    : endpoints(table),
      tools(paths),
      fixed(table.size()),
      failure(made_once(failure_reply(false))),
      failure_page(made_once(failure_reply(true))),
      seams(std::move(hooks)) {
  for (std::size_t i = 0; i < table.size(); ++i) {
    // The slot of an endpoint not served at once stays empty, so that one index fits both the
    // table and fixed.
    if (table[i].serving != Serving::AT_ONCE) continue;
    Outcome outcome;
    try {
      outcome = table[i].handler(tools, {});
    } catch (...) {
    }
    // A handler that threw or gave no outcome gets the failure reply as its fixed one.
    fixed[i] = outcome ? made_once(*outcome) : failure_for(table[i].this_computer_only);
  }
}

const FrameState::Fixed& FrameState::failure_for(bool this_computer_only) const {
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
