// The program that holds a socket, found through /proc: each process's
// descriptors name the sockets they hold as "socket:[INODE]". Only the
// processes whose descriptors this user may read are seen.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

namespace quorbel {

// What socket_holder says when its time ended before it found the holder or
// looked at every process.
inline constexpr std::string_view HOLDER_NOT_IN_TIME = "not looked up in time";

// "PROGRAM (pid N)" of the process that holds the socket with `inode`, "" when
// no process that this user may see holds it, or HOLDER_NOT_IN_TIME when
// `deadline` passed first: every descriptor of every process may be read,
// which takes long on a busy computer.
std::string socket_holder(unsigned long inode, std::chrono::steady_clock::time_point deadline =
                                                   std::chrono::steady_clock::time_point::max());

}  // namespace quorbel
