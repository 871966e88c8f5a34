// The socket the agent listens on: the one the service manager hands over
// when it starts the agent on the page's first request, else 127.0.0.1:8004
// made and bound here. Either way it is then handed to the HTTP server, so
// that a failure is reported from its own cause.
#pragma once

#include <string>

namespace quorbel {

// "127.0.0.1:8004".
std::string listen_address_text();

// The listening TCP socket on the agent's address, close-on-exec. When the
// service manager hands over sockets (socket activation), it takes exactly
// one, which must be a listening TCP stream socket on 127.0.0.1:8004.
// Otherwise it makes its own, bound with SO_REUSEADDR (an agent started again
// at once binds while connections of the last one linger) and never
// SO_REUSEPORT (a second agent must not share the port). Returns -1 and puts
// one line saying why into `error` on failure.
int open_listen_socket(std::string& error);

}  // namespace quorbel
