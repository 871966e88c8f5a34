// The socket the agent listens on: 127.0.0.1:8004, made and bound here and
// then handed to the HTTP server, so that a failure to bind is reported
// from the bind's own error.
#pragma once

#include <string>

namespace quorbel {

// "127.0.0.1:8004".
std::string listen_address_text();

// A listening TCP socket on the agent's address, close-on-exec, bound with
// SO_REUSEADDR (an agent started again at once binds while connections of the
// last one linger) and never SO_REUSEPORT (a second agent must not share the
// port). Returns -1 and puts one line saying why into `error` on failure.
int open_listen_socket(std::string& error);

}  // namespace quorbel
