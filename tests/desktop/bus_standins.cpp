#include "bus_standins.hpp"

#include <signal.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <stdexcept>

namespace quorbel::testing {

namespace {

// sd-bus returns a negative errno on failure, so `r` is negated for strerror: -ENOENT from
// sd_bus_start throws "sd_bus_start: No such file or directory". Zero and positive results pass.
void check(int r, const char* what) {
  if (r < 0) throw std::runtime_error(std::string(what) + ": " + std::strerror(-r));
}

// The caller owns the connection returned. The address and the client flag must be set before
// sd_bus_start; the flag makes sd-bus say Hello to the bus, which gives the connection its unique
// name.
sd_bus* connect(const std::string& address) {
  sd_bus* bus = nullptr;
  check(sd_bus_new(&bus), "sd_bus_new");
  check(sd_bus_set_address(bus, address.c_str()), "sd_bus_set_address");
  check(sd_bus_set_bus_client(bus, 1), "sd_bus_set_bus_client");
  check(sd_bus_start(bus), "sd_bus_start");
  return bus;
}

// Processes what comes on `bus`, and hands `left` each message that nothing
// of the connection took, until `ending`.
void process_until(sd_bus* bus, const std::atomic<bool>& ending,
                   const std::function<void(sd_bus_message*)>& left = {}) {
  while (!ending) {
    sd_bus_message* m = nullptr;
    // Given a null pointer, sd-bus drops what no handler took; given `&m`, it hands the message
    // over with a reference that is released below.
    const int r = sd_bus_process(bus, left ? &m : nullptr);
    // A lost connection ends the loop, and with it the thread.
    if (r < 0) return;
    if (m != nullptr) {
      left(m);
      sd_bus_message_unref(m);
    }
    // A positive result means that something was done and more may be queued, so it goes round
    // again before it waits.
    if (r > 0) continue;
    // The wait is in microseconds: at most 20 ms pass on an idle bus before `ending` is looked at
    // again, which bounds how long a join takes.
    sd_bus_wait(bus, 20'000);
  }
}

// `userdata` was stored as a StandIn* by the base constructor, so it must be cast back to that
// type first, and to a derived one after.
StandIn& stand_in(void* userdata) {
  return *static_cast<StandIn*>(userdata);
}

// Reads the rest of `m` as text: each basic value, each item of an array.
void read_all(sd_bus_message* m, std::vector<std::string>& into) {
  for (;;) {
    char type = 0;
    const char* contents = nullptr;
    // Zero means the end of the container entered last, or of the message at the outermost level,
    // so each recursion stops at its own container's end.
    if (sd_bus_message_peek_type(m, &type, &contents) <= 0) return;
    if (type == 'a' || type == 'r' || type == 'v' || type == 'e') {
      // Arrays, structs, variants and dict entries are entered and read into the same flat list,
      // so the nesting is lost: an array of "a" and "b" followed by true gives "a", "b", "true".
      sd_bus_message_enter_container(m, type, contents);
      read_all(m, into);
      sd_bus_message_exit_container(m);
      continue;
    }
    union {
      uint8_t y;
      int b;
      int32_t i;
      uint32_t u;
      int64_t x;
      uint64_t t;
      double d;
      const char* s;
    } value{};
    if (sd_bus_message_read_basic(m, type, &value) <= 0) return;
    switch (type) {
      case 's':
      case 'o':
      case 'g':
        // The string belongs to the message; emplace_back copies it, so the list outlives the
        // call.
        into.emplace_back(value.s);
        break;
      case 'b':
        into.emplace_back(value.b ? "true" : "false");
        break;
      case 'i':
        into.push_back(std::to_string(value.i));
        break;
      case 'u':
        into.push_back(std::to_string(value.u));
        break;
      case 'y':
        into.push_back(std::to_string(value.y));
        break;
      default:
        // Other types, such as 64-bit integers and doubles, still take a place in the list, which
        // keeps the positions of the arguments after them.
        into.emplace_back("?");
    }
  }
}

// For methods whose reply carries nothing: the empty signature makes a reply without arguments.
int record_and_return(sd_bus_message* m, void* userdata, sd_bus_error*) {
  std::vector<std::string> args;
  read_all(m, args);
  stand_in(userdata).record(m, args);
  return sd_bus_reply_method_return(m, "");
}

// The watcher.
const sd_bus_vtable WATCHER_VTABLE[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_METHOD("RegisterStatusNotifierItem", "s", "", record_and_return,
                  SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_VTABLE_END,
};

// The manager.
ManagerStandIn& manager(void* userdata) {
  // Valid just for handlers in MANAGER_VTABLE, which ManagerStandIn alone passes to the base: the
  // static_cast checks nothing at run time.
  return static_cast<ManagerStandIn&>(stand_in(userdata));
}

int get_unit_file_state(sd_bus_message* m, void* userdata, sd_bus_error* error) {
  const char* unit = nullptr;
  // A negative return from a handler makes sd-bus answer the caller with an error.
  if (sd_bus_message_read(m, "s", &unit) < 0) return -EINVAL;
  manager(userdata).record(m, {unit});
  const std::string state = manager(userdata).unit_file_state(unit);
  // unit_file_state() gives "" for a unit it does not hold, which becomes the error a caller gets
  // for an unknown unit. sd_bus_error_set returns a negative errno, so its result can be returned
  // as it is.
  if (state.empty()) {
    return sd_bus_error_set(error, "org.freedesktop.DBus.Error.FileNotFound", "No such unit");
  }
  return sd_bus_reply_method_return(m, "s", state.c_str());
}

int change_unit_files(sd_bus_message* m, void* userdata, sd_bus_error*) {
  std::vector<std::string> args;
  read_all(m, args);
  manager(userdata).record(m, args);
  // Both methods share this handler and differ in the state they set, so the member's name
  // decides.
  const bool masking = std::strcmp(sd_bus_message_get_member(m), "MaskUnitFiles") == 0;
  // The units' names come first, until the booleans.
  for (const auto& arg : args) {
    // Masking quorbel-agent.service with two true flags gives the list "quorbel-agent.service",
    // "true", "true": one state is set, and the first "true" ends the loop.
    if (arg == "true" || arg == "false") break;
    manager(userdata).set_unit_file_state(arg, masking ? "masked" : "enabled");
  }
  // The 0 is the array's length: the reply reports an empty list of changes.
  return sd_bus_reply_method_return(m, "a(sss)", 0);
}

int get_unit_by_pid(sd_bus_message* m, void* userdata, sd_bus_error* error) {
  uint32_t pid = 0;
  if (sd_bus_message_read(m, "u", &pid) < 0) return -EINVAL;
  manager(userdata).record(m, {std::to_string(pid)});
  if (manager(userdata).setup().service_pid == static_cast<pid_t>(pid)) {
    // In the object path `_2d` stands for "-" and `_2e` for ".", so this is the path of
    // quorbel-agent.service.
    return sd_bus_reply_method_return(m, "o",
                                      "/org/freedesktop/systemd1/unit/quorbel_2dagent_2eservice");
  }
  return sd_bus_error_set(error, "org.freedesktop.systemd1.NoUnitForPID", "PID belongs to no unit");
}

int stop_unit(sd_bus_message* m, void* userdata, sd_bus_error*) {
  std::vector<std::string> args;
  read_all(m, args);
  manager(userdata).record(m, args);
  // The reply is made before the signal, and its result is kept to be returned after it.
  const int r = sd_bus_reply_method_return(m, "o", "/org/freedesktop/systemd1/job/1");
  // As the manager stops the service that Requires= the socket.
  const pid_t service = manager(userdata).setup().service_pid;
  // The check matters beyond the unset default of 0: kill() with 0 or a negative pid would signal
  // a whole process group, which could be the test's own.
  if (service > 0) kill(service, SIGTERM);
  return r;
}

// Appends the property's value to `reply` as an array of strings. After a failed step `r` stays
// negative, the remaining steps are skipped and the error is returned; an empty environment gives
// an empty array.
int get_environment(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply,
                    void* userdata, sd_bus_error*) {
  const auto& environment = manager(userdata).setup().environment;
  int r = sd_bus_message_open_container(reply, 'a', "s");
  for (const auto& entry : environment) {
    if (r >= 0) r = sd_bus_message_append_basic(reply, 's', entry.c_str());
  }
  if (r >= 0) r = sd_bus_message_close_container(reply);
  return r;
}

// The signatures are those sd-bus holds calls against before a handler runs, so a handler's reads
// and its reply must change together with its entry here.
const sd_bus_vtable MANAGER_VTABLE[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_METHOD("GetUnitFileState", "s", "s", get_unit_file_state, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("MaskUnitFiles", "asbb", "a(sss)", change_unit_files, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("UnmaskUnitFiles", "asb", "a(sss)", change_unit_files,
                  SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("Reload", "", "", record_and_return, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("GetUnitByPID", "u", "o", get_unit_by_pid, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("StopUnit", "ss", "o", stop_unit, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_PROPERTY("Environment", "as", get_environment, 0, 0),
    SD_BUS_VTABLE_END,
};

// The portal.
int open_uri(sd_bus_message* m, void* userdata, sd_bus_error*) {
  // The arguments lie flat: the two strings come at 0 and 1, then each option's key and value, so
  // a test finds the URI at args[1].
  std::vector<std::string> args;
  read_all(m, args);
  stand_in(userdata).record(m, args);
  return sd_bus_reply_method_return(m, "o", "/org/freedesktop/portal/desktop/request/1_1/t");
}

const sd_bus_vtable PORTAL_VTABLE[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_METHOD("OpenURI", "ssa{sv}", "o", open_uri, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_VTABLE_END,
};

}  // namespace

StandIn::StandIn(const std::string& address, const char* name, const char* path,
                 const char* interface, const sd_bus_vtable* vtable)
    : bus_(connect(address)) {
  // The object is exported before the name is requested, so whoever sees the name owned can call
  // it. Calls that come before serve() wait in the connection's queue.
  check(sd_bus_add_object_vtable(bus_, &slot_, path, interface, vtable, this), "add vtable");
  check(sd_bus_request_name(bus_, name, 0), name);
  const char* unique = nullptr;
  check(sd_bus_get_unique_name(bus_, &unique), "unique name");
  unique_name_ = unique;
}

// Called at the end of the derived constructors rather than in the base's, because a handler may
// use derived members such as setup_ and states_ as soon as the thread runs.
void StandIn::serve() {
  thread_ = std::thread([this] { process_until(bus_, ending_); });
}

StandIn::~StandIn() {
  stop();
}

void StandIn::stop() {
  // Derived destructors call stop() while their members still exist; the base destructor's call
  // then finds a null bus_ and returns. A test may also call it early, to make the service vanish.
  if (bus_ == nullptr) return;
  ending_ = true;
  // serve() may not have been called, as when a derived constructor throws first, and then there
  // is no thread to join. The join comes before the releases because the thread uses the
  // connection.
  if (thread_.joinable()) thread_.join();
  sd_bus_slot_unref(slot_);
  sd_bus_flush_close_unref(bus_);
  bus_ = nullptr;
}

// Returns copies in the order the calls came, so the caller holds no reference into a list that
// the serving thread may still extend.
std::vector<BusCall> StandIn::calls(const std::string& member) const {
  std::lock_guard lock(mutex_);
  std::vector<BusCall> found;
  for (const auto& call : calls_) {
    if (call.member == member) found.push_back(call);
  }
  return found;
}

void StandIn::record(sd_bus_message* call, std::vector<std::string> args) {
  // The sender may be null, which is stored as "".
  const char* sender = sd_bus_message_get_sender(call);
  std::lock_guard lock(mutex_);
  calls_.push_back({sd_bus_message_get_member(call), std::move(args), sender ? sender : ""});
}

WatcherStandIn::WatcherStandIn(const std::string& address)
    : StandIn(address, "org.kde.StatusNotifierWatcher", "/StatusNotifierWatcher",
              "org.kde.StatusNotifierWatcher", WATCHER_VTABLE) {
  serve();
}

WatcherStandIn::~WatcherStandIn() {
  stop();
}

ManagerStandIn::ManagerStandIn(const std::string& address, Setup setup)
    : StandIn(address, "org.freedesktop.systemd1", "/org/freedesktop/systemd1",
              "org.freedesktop.systemd1.Manager", MANAGER_VTABLE),
      setup_(std::move(setup)) {
  // Set before serve(), so the first call already finds both units enabled.
  states_ = {{"quorbel-agent.service", "enabled"}, {"quorbel-agent.socket", "enabled"}};
  serve();
}

ManagerStandIn::~ManagerStandIn() {
  stop();
}

std::string ManagerStandIn::unit_file_state(const std::string& unit) const {
  // The serving thread reads and changes the states while a test may do the same, hence a mutex
  // apart from the one for the calls.
  std::lock_guard lock(states_mutex_);
  const auto found = states_.find(unit);
  return found == states_.end() ? "" : found->second;
}

void ManagerStandIn::set_unit_file_state(const std::string& unit, const std::string& state) {
  std::lock_guard lock(states_mutex_);
  states_[unit] = state;
}

PortalStandIn::PortalStandIn(const std::string& address)
    : StandIn(address, "org.freedesktop.portal.Desktop", "/org/freedesktop/portal/desktop",
              "org.freedesktop.portal.OpenURI", PORTAL_VTABLE) {
  serve();
}

PortalStandIn::~PortalStandIn() {
  stop();
}

namespace {

// Runs on the listener's thread. Returning 0 leaves the signal to further handlers, if there are
// any.
int on_signal(sd_bus_message* m, void* userdata, sd_bus_error*) {
  static_cast<SignalListener*>(userdata)->record(sd_bus_message_get_member(m));
  return 0;
}

}  // namespace

SignalListener::SignalListener(const std::string& address, const char* interface)
    : bus_(connect(address)) {
  // The null sender, path and member match anything, so just the interface filters. The match is
  // in place when the constructor returns, so signals sent after that are caught.
  check(sd_bus_match_signal(bus_, &slot_, nullptr, nullptr, interface, nullptr, on_signal, this),
        "match");
  thread_ = std::thread([this] { process_until(bus_, ending_); });
}

SignalListener::~SignalListener() {
  ending_ = true;
  thread_.join();
  sd_bus_slot_unref(slot_);
  sd_bus_flush_close_unref(bus_);
}

// Counts from the listener's start, so a test that looks for new signals compares with a count
// taken earlier.
std::size_t SignalListener::count(const std::string& member) const {
  std::lock_guard lock(mutex_);
  return std::count(members_.begin(), members_.end(), member);
}

void SignalListener::record(const char* member) {
  std::lock_guard lock(mutex_);
  members_.emplace_back(member ? member : "");
}

// Does not use connect(), because the monitor flag has to be set before sd_bus_start.
CallMonitor::CallMonitor(const std::string& address, const std::string& interface) {
  check(sd_bus_new(&bus_), "sd_bus_new");
  check(sd_bus_set_address(bus_, address.c_str()), "sd_bus_set_address");
  check(sd_bus_set_bus_client(bus_, 1), "sd_bus_set_bus_client");
  check(sd_bus_set_monitor(bus_, 1), "sd_bus_set_monitor");
  check(sd_bus_start(bus_), "sd_bus_start");
  const std::string rule = "type='method_call',interface='" + interface + "'";
  sd_bus_message* call = nullptr;
  check(sd_bus_message_new_method_call(bus_, &call, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                       "org.freedesktop.DBus.Monitoring", "BecomeMonitor"),
        "BecomeMonitor");
  // An array of one match rule, then flags of 0. The rule limits what the bus passes on to method
  // calls of `interface`.
  check(sd_bus_message_append(call, "asu", 1, rule.c_str(), 0u), "BecomeMonitor");
  // The null cookie means that no reply is awaited.
  check(sd_bus_send(bus_, call, nullptr), "BecomeMonitor");
  sd_bus_message_unref(call);
  thread_ = std::thread([this] {
    // What a monitor gets is no call to it: it comes out of the processing.
    process_until(bus_, ending_, [this](sd_bus_message* m) {
      // Drops messages that are not method calls, such as the bus's own signals to this
      // connection.
      if (sd_bus_message_is_method_call(m, nullptr, nullptr) <= 0) return;
      std::lock_guard lock(mutex_);
      seen_.push_back({sd_bus_message_get_member(m), sd_bus_message_get_auto_start(m) > 0});
    });
  });
}

CallMonitor::~CallMonitor() {
  ending_ = true;
  thread_.join();
  // Closes without a flush, unlike the other destructors: a monitor has nothing to send.
  sd_bus_close_unref(bus_);
}

std::vector<CallMonitor::Seen> CallMonitor::seen() const {
  std::lock_guard lock(mutex_);
  return seen_;
}

BusClient::BusClient(const std::string& address) : bus_(connect(address)) {}

BusClient::~BusClient() {
  sd_bus_flush_close_unref(bus_);
}

// Blocks until the bus answers. On failure `pid` stays 0 and `reply` stays null, which
// sd_bus_message_unref accepts, so both outcomes share the cleanup.
pid_t BusClient::owner_pid(const std::string& name) const {
  sd_bus_message* reply = nullptr;
  sd_bus_error error = SD_BUS_ERROR_NULL;
  uint32_t pid = 0;
  if (sd_bus_call_method(bus_, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                         "org.freedesktop.DBus", "GetConnectionUnixProcessID", &error, &reply, "s",
                         name.c_str()) >= 0) {
    sd_bus_message_read(reply, "u", &pid);
  }
  sd_bus_error_free(&error);
  sd_bus_message_unref(reply);
  return static_cast<pid_t>(pid);
}

// A failed call gives false, just as a name without an owner does. The question itself does not
// make the bus start a service for the name.
bool BusClient::has_owner(const std::string& name) const {
  sd_bus_message* reply = nullptr;
  int has = 0;
  if (sd_bus_call_method(bus_, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                         "org.freedesktop.DBus", "NameHasOwner", nullptr, &reply, "s",
                         name.c_str()) >= 0) {
    sd_bus_message_read(reply, "b", &has);
  }
  sd_bus_message_unref(reply);
  return has != 0;
}

}  // namespace quorbel::testing
