/*
 * Listens for kernel uevents and boils a batch of them down to a few flags: the caller learns that
 * a USB device changed, but not which. When opening or binding fails, the descriptor is left
 * closed with the reason in problem_, and read() then returns an empty result.
 */
#include "tooling/watch/uevent_socket.hpp"

#include <linux/netlink.h>
#include <sys/socket.h>

#include <array>
#include <cerrno>
#include <cstring>

#include "tooling/watch/uevent.hpp"
#include "tooling/watch/watch_limits.hpp"

namespace quorbel {

namespace {

constexpr unsigned KERNEL_GROUP = 1;

}  // namespace

UeventSocket::UeventSocket()
    : fd_(socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, NETLINK_KOBJECT_UEVENT)) {
  if (fd_.get() < 0) {
    problem_ = std::string("cannot open the uevent socket: ") + std::strerror(errno);
    return;
  }
  sockaddr_nl address{};
  address.nl_family = AF_NETLINK;
  // nl_groups is a bit mask in which bit 0 stands for group 1; nl_pid stays 0, so the kernel picks
  // the port.
  address.nl_groups = KERNEL_GROUP;
  if (bind(fd_.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    problem_ = std::string("cannot bind the uevent socket: ") + std::strerror(errno);
    fd_.close();
  }
}

UeventsRead UeventSocket::read() {
  UeventsRead found;
  if (fd_.get() < 0) return found;
  std::array<char, UEVENT_BYTES_AT_MOST> buffer;
  for (std::size_t turn = 0; turn < UEVENTS_PER_TURN; ++turn) {
    sockaddr_nl sender{};
    iovec part{buffer.data(), buffer.size()};
    msghdr message{};
    message.msg_name = &sender;
    // recvmsg() overwrites this length, so it is set anew each turn.
    message.msg_namelen = sizeof sender;
    message.msg_iov = &part;
    message.msg_iovlen = 1;
    const ssize_t got = recvmsg(fd_.get(), &message, MSG_DONTWAIT);
    if (got < 0) {
      if (errno == EINTR) continue;
      // ENOBUFS: the socket's buffer ran over and messages were dropped.
      if (errno == ENOBUFS) {
        found.lost = true;
        continue;
      }
      return found;  // EAGAIN: nothing more waits
    }
    if (message.msg_namelen != sizeof sender || sender.nl_pid != 0) {
      ++found.ignored;
      continue;
    }
    if ((message.msg_flags & MSG_TRUNC) != 0) {
      found.lost = true;
      continue;
    }
    const auto event = parse_uevent(std::string_view(buffer.data(), static_cast<std::size_t>(got)));
    if (event && usb_device_event(*event)) {
      found.usb = true;
    } else {
      ++found.ignored;
    }
  }
  // Reached when the turns run out, interrupted and dropped reads counting too, so the queue may
  // already be empty.
  found.more = true;
  return found;
}

}  // namespace quorbel
