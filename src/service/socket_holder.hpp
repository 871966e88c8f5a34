// The program that holds a socket, found through /proc: each process's
// descriptors name the sockets they hold as "socket:[INODE]". Only the
// processes whose descriptors this user may read are seen.
#pragma once

#include <string>

namespace quorbel {

// "PROGRAM (pid N)" of the process that holds the socket with `inode`, or "".
std::string socket_holder(unsigned long inode);

}  // namespace quorbel
