// The desktop's other side, written for the tests with sd-bus on a private
// bus: the tray's watcher (org.kde.StatusNotifierWatcher), the user
// manager's Manager calls (org.freedesktop.systemd1) and the desktop
// portal's OpenURI, each on a connection and a thread of its own, recording
// the calls they get; and a client that calls the agent's item and menu as
// a panel does.
#pragma once

#include <sys/types.h>
#include <systemd/sd-bus.h>

#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace quorbel::testing {

// A call a stand-in got: its member, its arguments written as text (an
// array's items one after another), and its sender's unique name.
struct BusCall {
  std::string member;
  std::vector<std::string> args;
  std::string sender;
};

class StandIn {
 public:
  // Connects to the bus, owns `name` and puts `vtable` at `path`; the
  // stand-in made of it then calls serve(), and stop() as it goes.
  StandIn(const std::string& address, const char* name, const char* path, const char* interface,
          const sd_bus_vtable* vtable);
  virtual ~StandIn();
  StandIn(const StandIn&) = delete;
  StandIn& operator=(const StandIn&) = delete;

  // Closes the connection, as a program that ends does.
  void stop();
  std::vector<BusCall> calls(const std::string& member) const;
  void record(sd_bus_message* call, std::vector<std::string> args);
  std::string unique_name() const { return unique_name_; }

 protected:
  // Answers calls on a thread of its own from now on.
  void serve();

 private:
  sd_bus* bus_ = nullptr;
  sd_bus_slot* slot_ = nullptr;
  std::string unique_name_;
  std::thread thread_;
  std::atomic<bool> ending_{false};
  mutable std::mutex mutex_;
  std::vector<BusCall> calls_;
};

// org.kde.StatusNotifierWatcher: takes RegisterStatusNotifierItem(s).
class WatcherStandIn : public StandIn {
 public:
  explicit WatcherStandIn(const std::string& address);
  ~WatcherStandIn() override;
};

// The user manager's Manager: the agent's units' file states (masked or
// not), Mask/UnmaskUnitFiles, Reload, GetUnitByPID (the agent's pid is
// quorbel-agent.service when `service_pid` names it), StopUnit (which sends
// `service_pid` SIGTERM, as the manager does when it stops the service) and
// the Environment property.
class ManagerStandIn : public StandIn {
 public:
  struct Setup {
    std::vector<std::string> environment{};
    pid_t service_pid = 0;
  };
  ManagerStandIn(const std::string& address, Setup setup);
  ~ManagerStandIn() override;
  std::string unit_file_state(const std::string& unit) const;
  void set_unit_file_state(const std::string& unit, const std::string& state);
  const Setup& setup() const { return setup_; }

 private:
  Setup setup_;
  mutable std::mutex states_mutex_;
  std::map<std::string, std::string> states_;
};

// The desktop portal's org.freedesktop.portal.OpenURI.
class PortalStandIn : public StandIn {
 public:
  explicit PortalStandIn(const std::string& address);
  ~PortalStandIn() override;
};

// Signals of `interface` from whoever sends them, recorded by member as
// they come, on a connection and a thread of its own.
class SignalListener {
 public:
  SignalListener(const std::string& address, const char* interface);
  ~SignalListener();
  SignalListener(const SignalListener&) = delete;
  SignalListener& operator=(const SignalListener&) = delete;
  // How many signals named `member` came so far.
  std::size_t count(const std::string& member) const;
  void record(const char* member);

 private:
  sd_bus* bus_ = nullptr;
  sd_bus_slot* slot_ = nullptr;
  std::thread thread_;
  std::atomic<bool> ending_{false};
  mutable std::mutex mutex_;
  std::vector<std::string> members_;
};

// Method calls of `interface` that anyone sends, seen as the bus's monitor
// sees them: whether each let the bus start a service for its destination
// (the call's NO_AUTO_START flag unset).
class CallMonitor {
 public:
  CallMonitor(const std::string& address, const std::string& interface);
  ~CallMonitor();
  CallMonitor(const CallMonitor&) = delete;
  CallMonitor& operator=(const CallMonitor&) = delete;
  struct Seen {
    std::string member;
    bool auto_start = false;
  };
  std::vector<Seen> seen() const;

 private:
  sd_bus* bus_ = nullptr;
  std::thread thread_;
  std::atomic<bool> ending_{false};
  mutable std::mutex mutex_;
  std::vector<Seen> seen_;
};

// A client of the bus on the test's own thread, calling and waiting as a
// panel would.
class BusClient {
 public:
  explicit BusClient(const std::string& address);
  ~BusClient();
  BusClient(const BusClient&) = delete;
  BusClient& operator=(const BusClient&) = delete;
  sd_bus* bus() const { return bus_; }
  // The pid of the connection that owns `name`; 0 when none does.
  pid_t owner_pid(const std::string& name) const;
  bool has_owner(const std::string& name) const;

 private:
  sd_bus* bus_ = nullptr;
};

}  // namespace quorbel::testing
