// What the frame's owner hooks into it: how a loop that failed past every
// connection's own edge ends the agent, places where tests make reply
// writing and a loop itself fail, and the connections' time limits, which
// tests shorten.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "config.hpp"
#include "service/base/reply.hpp"
#include "service/sockets/peer_facts.hpp"
#include "service/sockets/socket_owner.hpp"

namespace quorbel {

struct FrameSeams {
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
  // How long a connection waits for its client: for the next request and
  // its whole head, for each read of a body, for each write. None while a
  // command runs.
  std::chrono::seconds idle_limit{config::CONNECTION_TIMEOUT_SECONDS};
  // How long a connection that is being closed reads what its client still sends.
  std::chrono::seconds linger_limit{2};
  // How long in all a connection lives whose account is not yet known or
  // not served.
  std::chrono::seconds stranger_limit{config::STRANGER_TIMEOUT_SECONDS};
  // Where connections' owners are looked up: found at start when none is
  // given; the tables read where that is /proc.
  std::optional<OwnerSource> owner_source;
  std::vector<std::string> tcp_tables = quorbel::tcp_tables();
  // Called on the owner look-up's thread once a connection's ends were read
  // and before its owner is looked up; a test's hook may change the sockets
  // there.
  std::function<void(const ConnectionEnds&)> before_owner_look_up;
};

}  // namespace quorbel
