// How long the frame's connections may wait for their clients; tests
// shorten them.
#pragma once

#include <chrono>

#include "config.hpp"

namespace quorbel {

struct FrameLimits {
  // How long a connection waits for its client: for the next request and
  // its whole head, for each read of a body, for each write. None while a
  // command runs.
  std::chrono::seconds idle_limit{config::CONNECTION_TIMEOUT_SECONDS};
  // How long a connection that is being closed reads what its client still sends.
  std::chrono::seconds linger_limit{2};
  // How long in all a connection lives whose account is not yet known or
  // not served.
  std::chrono::seconds stranger_limit{config::STRANGER_TIMEOUT_SECONDS};
};

}  // namespace quorbel
