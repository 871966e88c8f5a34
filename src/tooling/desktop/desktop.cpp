#include "tooling/desktop/desktop.hpp"

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>

#include "service/base/console.hpp"
#include "service/base/page_replies.hpp"
#include "tooling/adb/adb_server.hpp"
#include "tooling/commands/commands.hpp"
#include "tooling/commands/runner.hpp"
#include "tooling/desktop/bus_address.hpp"
#include "tooling/desktop/desk_thread.hpp"
#include "tooling/desktop/sd_calls.hpp"
#include "tooling/status/usb_bus.hpp"
#include "tooling/watch/device_watch.hpp"

namespace quorbel {

namespace {

using namespace std::chrono_literals;

// `adb version` asks no server; it answers at once.
constexpr auto ADB_VERSION_LIMIT = 5s;

// The device watch as the desktop's feed.
class WatchFeed final : public desktop::DeskFeed {
 public:
  explicit WatchFeed(WatchConfig config) : watch_(std::move(config)) {}
  int fd() const override { return watch_.fd(); }
  void process(std::chrono::steady_clock::time_point now) override { watch_.process(now); }
  std::optional<std::chrono::steady_clock::time_point> next_wake() const override {
    return watch_.next_wake();
  }
  const DeskState& state() const override { return watch_.state(); }
  std::vector<Notice> take_notices() override { return watch_.take_notices(); }

 private:
  DeviceWatch watch_;
};

// The protocol version of the tools folder's adb, which the watch sets
// against a running server's; none when it cannot be told.
std::optional<int> tools_adb_version(const ToolPaths& tools) {
  try {
    const BoundedRun run = run_bounded(commands::adb_version(tools), ADB_VERSION_LIMIT);
    if (run.status != 0) return std::nullopt;
    return client_version(std::string_view(run.output).substr(0, run.output.find('\n')));
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

// Whether the agent's account has the active session of its seat: logind
// says so; where logind does not run, it counts as active.
bool session_active() {
  if (access("/run/systemd/seats", F_OK) != 0) return true;
  char* state = nullptr;
  if (desktop::sd().sd_uid_get_state(geteuid(), &state) < 0) return true;
  const bool active = std::string_view(state) == "active";
  std::free(state);
  return active;
}

// "Quit" where no service manager stops the agent: as Ctrl-C does, the
// end-signal thread takes it.
void interrupt_agent() {
  kill(getpid(), SIGINT);
}

std::unique_ptr<desktop::DeskThread>& running() {
  static std::unique_ptr<desktop::DeskThread> thread;
  return thread;
}

}  // namespace

void start_desktop(const ToolPaths& tools) {
  const auto address = desktop::session_bus_address(
      std::getenv("DBUS_SESSION_BUS_ADDRESS"), std::getenv("XDG_RUNTIME_DIR"), &desktop::socket_at);
  if (!address) return;
  std::string error;
  if (desktop::load_sd_calls(error) == nullptr) {
    complain("The agent shows no desktop icon: " + error);
    return;
  }
  WatchConfig config{.usb_devices_root = std::string(USB_DEVICES_ROOT),
                     .usb_nodes_root = std::string(USB_NODES_ROOT),
                     .adb_port = adb_server_port(std::getenv("ANDROID_ADB_SERVER_PORT")),
                     .adb_version = tools_adb_version(tools),
                     .account = geteuid(),
                     .session_active = &session_active};
  std::unique_ptr<desktop::DeskThread> thread;
  try {
    thread = std::make_unique<desktop::DeskThread>(
        desktop::DeskSetup{*address, status_page_address(), &interrupt_agent},
        std::make_unique<WatchFeed>(std::move(config)));
  } catch (const std::exception& failure) {
    complain(std::string("The agent shows no desktop icon: ") + failure.what());
    return;
  }
  if (!thread->start(error)) {
    complain("The agent shows no desktop icon: " + error);
    return;
  }
  running() = std::move(thread);
}

void end_desktop() {
  running().reset();
}

}  // namespace quorbel
