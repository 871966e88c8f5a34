// Other accounts of this computer for the tests, which run as root: sockets
// made by another account, and programs run as one through setpriv.
#pragma once

#include <sys/socket.h>
#include <sys/types.h>

#include <string>
#include <vector>

namespace quorbel::testing {

// An account that no passwd entry names.
inline constexpr uid_t UNASSIGNED_UID = 4242;
// nobody, which Debian always has.
inline constexpr uid_t NOBODY_UID = 65534;

// True when this process may act as other accounts (it runs as root).
bool can_change_account();

// A TCP socket of `family` (AF_INET or AF_INET6), not yet connected, made by
// a child process running as `uid` (and group `uid`, no other groups), so
// that the kernel counts it as that account's; close-on-exec. Throws when it
// cannot.
int socket_of(uid_t uid, int family = AF_INET);

// `argv` run through setpriv as `uid`, with group `uid` and no other groups.
std::vector<std::string> as_account(uid_t uid, std::vector<std::string> argv);

}  // namespace quorbel::testing
