// What the frame's owner hooks into it: how a loop that failed past every
// connection's own edge ends the agent, and a place where tests make reply
// writing fail.
#pragma once

#include <functional>

#include "service/reply.hpp"

namespace quorbel {

struct FrameSeams {
  // Called from a loop's thread when a failure left the loop itself: the
  // owner ends the agent in its ordinary way. The loop goes on serving
  // until then.
  std::function<void()> on_loop_failure;
  // Called on the loop before a reply's bytes are made; a test's hook may
  // throw to stand for a failure there (out of memory, say).
  std::function<void(const Reply&)> before_reply;
};

}  // namespace quorbel
