// Who holds the agent's port when the agent cannot bind it: the account that
// listens there and, where that is this user's own, the program.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <string_view>

namespace quorbel {

struct PortHolder {
  bool found = false;   // a listener on the port shows in /proc/net/tcp
  uid_t uid = 0;        // the account it belongs to
  std::string login;    // that account's login name, "" when it has none
  std::string program;  // "PROGRAM (pid N)"; looked for only when it is this user's
};

// The listener that takes connections to 127.0.0.1:`port` now; its program
// is looked for only when it belongs to `self`.
PortHolder find_port_holder(std::uint16_t port, uid_t self);

// Why the port cannot be bound, in words, starting "the address is in use".
// Another Quorbel agent is named as a likely holder only when the holder is
// `self`'s, or cannot be told.
std::string address_in_use_text(const PortHolder& holder, uid_t self, std::string_view self_login);

}  // namespace quorbel
