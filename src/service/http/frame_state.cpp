/*
 * Runs the handler of each endpoint served at once a single time, during construction, and keeps
 * the prepared reply for fixed_reply() to hand out.
 */
#include "service/http/frame_state.hpp"

#include "service/http/request_handling.hpp"

namespace quorbel {

FrameState::FrameState(std::span<const Endpoint> table, const ToolPaths& paths,
                       FrameHooks frame_hooks, FrameLimits frame_limits)
    : endpoints(table),
      tools(paths),
      fixed(table.size()),
      failure(prepare_once(failure_reply(false))),
      failure_page(prepare_once(failure_reply(true))),
      hooks(std::move(frame_hooks)),
      limits(frame_limits) {
  for (std::size_t i = 0; i < table.size(); ++i) {
    if (table[i].serving != Serving::AT_ONCE) continue;
    Outcome outcome;
    try {
      outcome = table[i].handler(tools, {});
    } catch (...) {
    }
    // A handler that threw or gave no outcome has the failure reply as its fixed one from then on.
    fixed[i] = outcome ? prepare_once(*outcome) : failure_for(table[i].this_computer_only());
  }
}

const PreparedReply& FrameState::fixed_reply(const Endpoint& endpoint) const {
  // The endpoint must be an element of the table itself, not a copy: its address gives the index.
  return fixed[static_cast<std::size_t>(&endpoint - endpoints.data())];
}

const PreparedReply& FrameState::failure_for(bool this_computer_only) const {
  return this_computer_only ? failure_page : failure;
}

}  // namespace quorbel
