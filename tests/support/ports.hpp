// Loopback ports for the tests' own servers and for servers a test starts.
#pragma once

#include <cstdint>

namespace quorbel::testing {

// A socket listening on a free 127.0.0.1 port, which it stores in `port`;
// the caller closes it.
int listen_on_free_port(std::uint16_t& port);
// A 127.0.0.1 port that the system just handed out and nothing holds now.
std::uint16_t free_port();

}  // namespace quorbel::testing
