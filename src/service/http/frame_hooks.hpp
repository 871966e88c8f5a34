// What the frame's owner and its tests hook into it: how a loop that failed
// past every connection's own edge ends the agent; places where tests make a
// loop and a reply's writing fail, or change the sockets before an owner is
// looked up; and where connections' owners are looked up.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "service/base/reply.hpp"
#include "service/sockets/peer_facts.hpp"
#include "service/sockets/socket_owner.hpp"

namespace quorbel {

struct FrameHooks {
  // Called from a loop's thread each time a failure left the loop itself:
  // the owner ends the agent in its ordinary way. The loop goes on serving
  // until then.
  std::function<void()> on_loop_failure;
  // Run by each loop as its first handler, and again each time the loop
  // goes on after a failure; a test's hook may throw to stand for a failure
  // that passes every connection's edge.
  std::function<void()> in_loop;
  // Called on the loop before a reply's bytes are made; a test's hook may
  // throw to stand for a failure there (out of memory, say).
  std::function<void(const Reply&)> before_reply;
  // Called on the owner look-up's thread once a connection's ends were read
  // and before its owner is looked up; a test's hook may change the sockets
  // there.
  std::function<void(const ConnectionEnds&)> before_owner_look_up;
  // Where connections' owners are looked up: found at start when none is
  // given; the tables read where that is /proc.
  std::optional<OwnerSource> owner_source;
  std::vector<std::string> tcp_tables = quorbel::tcp_tables();
};

}  // namespace quorbel
