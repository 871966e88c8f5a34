// Watches the phones without polling: the kernel's uevents for USB devices
// plugged and unplugged, and the adb server's own list (host:track-devices)
// when a server of the agent's adb version and account runs. Never starts an
// adb server and runs no command. Loop-agnostic: its owner polls fd() for
// reading and calls process() when it is readable or next_wake() has come.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tooling/watch/desk_state.hpp"

namespace quorbel {

struct WatchConfig {
  std::string usb_devices_root;  // USB_DEVICES_ROOT in the agent
  std::string usb_nodes_root;    // USB_NODES_ROOT
  std::uint16_t adb_port = 5037;
  std::optional<int> adb_version;  // the tools folder's adb's protocol version, when known
  uid_t account = 0;               // the agent's own
  // Whether this account's session is the active one on its seat; true
  // where that cannot be told.
  std::function<bool()> session_active;
};

// Notice, a notification to show, is declared with DeskState
// (desk_state.hpp).

class DeviceWatch {
 public:
  // Reads the bus and looks at the adb server once (a phone plugged in now
  // counts as plugged in from now). Throws std::system_error when the system
  // gives it no epoll or eventfd descriptor; where the uevent socket is
  // refused it goes on, and learns of no plug.
  explicit DeviceWatch(WatchConfig config);
  ~DeviceWatch();
  DeviceWatch(const DeviceWatch&) = delete;
  DeviceWatch& operator=(const DeviceWatch&) = delete;

  // One descriptor to poll for reading; it stays the same for the watch's life.
  int fd() const;
  // Handles whatever is ready on fd() and whatever timer has come, without
  // waiting.
  void process(std::chrono::steady_clock::time_point now);
  // When process() must be called again though fd() stays quiet; none while
  // nothing waits for a time.
  std::optional<std::chrono::steady_clock::time_point> next_wake() const;
  const DeskState& state() const;
  // Why the watch learns of no plug (the system refused its uevent socket);
  // "" while it does.
  const std::string& uevent_problem() const;
  // Notifications that came due since the last call.
  std::vector<Notice> take_notices();

 private:
  struct Parts;
  std::unique_ptr<Parts> parts_;
};

// Called by the device endpoints once their adb commands have run: the page
// asked for a device now, and an adb server of the agent's may run now. Safe
// from any thread; wakes the watch's fd().
void note_device_request();

}  // namespace quorbel
