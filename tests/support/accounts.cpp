/*
 * Lets a test running as root obtain a socket owned by another account, or build a command line
 * that runs as one. For the socket, a forked child changes its ids, creates the socket and passes
 * the descriptor back over a socket pair as SCM_RIGHTS; the parent collects it and reaps the
 * child. The caller owns the returned descriptor.
 */
#include "accounts.hpp"

#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace quorbel::testing {

namespace {

// In the child: become `uid` (raw system calls, which touch only the one
// thread a forked child has), make the socket and send it over `channel`.
[[noreturn]] void make_and_send(int channel, uid_t uid, int family) {
  // Groups go first and the user id last: once the process has given up root, it may no longer
  // change its groups.
  if (syscall(SYS_setgroups, 0, nullptr) != 0 || syscall(SYS_setresgid, uid, uid, uid) != 0 ||
      syscall(SYS_setresuid, uid, uid, uid) != 0) {
    _exit(2);
  }
  const int made = socket(family, SOCK_STREAM, 0);
  if (made < 0) _exit(3);
  char byte = 's';
  // The descriptor travels as ancillary data beside one ordinary byte, which is why both ends
  // count a result of 1 as success.
  iovec data{&byte, 1};
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
  msghdr message{};
  message.msg_iov = &data;
  message.msg_iovlen = 1;
  message.msg_control = control;
  message.msg_controllen = sizeof control;
  cmsghdr* header = CMSG_FIRSTHDR(&message);
  header->cmsg_level = SOL_SOCKET;
  header->cmsg_type = SCM_RIGHTS;
  header->cmsg_len = CMSG_LEN(sizeof(int));
  std::memcpy(CMSG_DATA(header), &made, sizeof made);
  _exit(sendmsg(channel, &message, 0) == 1 ? 0 : 4);
}

}  // namespace

bool can_change_account() {
  return geteuid() == 0;
}

int socket_of(uid_t uid, int family) {
  int channel[2];
  if (socketpair(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0, channel) != 0) {
    throw std::runtime_error(std::string("socketpair: ") + std::strerror(errno));
  }
  const pid_t child = fork();
  if (child < 0) throw std::runtime_error(std::string("fork: ") + std::strerror(errno));
  if (child == 0) make_and_send(channel[1], uid, family);
  close(channel[1]);
  char byte = 0;
  iovec data{&byte, 1};
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
  msghdr message{};
  message.msg_iov = &data;
  message.msg_iovlen = 1;
  message.msg_control = control;
  message.msg_controllen = sizeof control;
  // The flag marks the received descriptor close-on-exec on arrival, as the child's socket() call
  // did not ask for it.
  const ssize_t got = recvmsg(channel[0], &message, MSG_CMSG_CLOEXEC);
  close(channel[0]);
  int status = 0;
  while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  const cmsghdr* header = got == 1 ? CMSG_FIRSTHDR(&message) : nullptr;
  if (header == nullptr || header->cmsg_type != SCM_RIGHTS) {
    throw std::runtime_error("no socket came from the child of uid " + std::to_string(uid) +
                             " (its exit status " + std::to_string(WEXITSTATUS(status)) + ")");
  }
  int made = -1;
  std::memcpy(&made, CMSG_DATA(header), sizeof made);
  return made;
}

// With uid 4242 and argv {"id"}, the result is setpriv --reuid 4242 --regid 4242 --clear-groups
// id.
std::vector<std::string> as_account(uid_t uid, std::vector<std::string> argv) {
  const std::string id = std::to_string(uid);
  std::vector<std::string> full = {"setpriv", "--reuid", id, "--regid", id, "--clear-groups"};
  full.insert(full.end(), argv.begin(), argv.end());
  return full;
}

}  // namespace quorbel::testing
