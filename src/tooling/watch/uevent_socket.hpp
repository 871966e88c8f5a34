// The kernel's uevents for USB devices, read from a NETLINK_KOBJECT_UEVENT
// socket bound to the kernel's multicast group (1). Any process may listen;
// only messages from port 0, the kernel, count: udev sends to its own group,
// and another process's multicast to group 1 (root may send one) carries
// that process's port.
#pragma once

#include <string>

#include "tooling/commands/fd.hpp"

namespace quorbel {

// What one read of the socket found.
struct UeventsRead {
  bool usb = false;         // a kernel message about a USB device came
  bool lost = false;        // messages were lost (the socket's buffer ran over) or one
                            // from the kernel could not be read whole: a look is due
  std::size_t ignored = 0;  // messages not from the kernel, or not about a USB device
  bool more = false;        // it stopped at UEVENTS_PER_TURN: more may wait
};

class UeventSocket {
 public:
  // Opens and binds the socket; fd() is -1 when the system refuses it
  // (problem() says why), and the watch then learns of no plug.
  UeventSocket();
  int fd() const { return fd_.get(); }
  const std::string& problem() const { return problem_; }
  // Reads what waits, without waiting, up to UEVENTS_PER_TURN messages.
  UeventsRead read();

 private:
  Fd fd_;
  std::string problem_;
};

}  // namespace quorbel
