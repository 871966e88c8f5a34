// Which socket listens on a loopback port, and which processes hold it: the
// kernel's TCP table (/proc/net/tcp) and the processes' descriptors
// (/proc/PID/fd).
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <optional>

namespace quorbel::testing {

// The inode of the socket listening on 127.0.0.1:`port`, when one does.
std::optional<unsigned long> listening_socket(std::uint16_t port);

// True when process `pid` has the socket `inode` open.
bool holds_socket(pid_t pid, unsigned long inode);

}  // namespace quorbel::testing
