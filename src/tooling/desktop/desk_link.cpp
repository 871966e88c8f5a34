/*
 * Runs one session bus connection as a chain of callbacks. Opening it only begins the connection;
 * the Connected signal then asks for the item's name, starts the watches and reads the login
 * setting. The item is registered once both its name and a tray watcher are known, whichever comes
 * last. Clicks arrive through the DeskActions methods, and their answers come back later on the
 * same thread, so each step continues in the handler of the one before.
 */
#include "tooling/desktop/desk_link.hpp"

#include <unistd.h>

#include <chrono>
#include <cstring>
#include <utility>
#include <vector>

#include "service/base/version.hpp"
#include "tooling/desktop/bus_calls.hpp"
#include "tooling/desktop/page_opener.hpp"
#include "tooling/desktop/user_manager.hpp"

namespace quorbel::desktop {

namespace {

using namespace std::chrono_literals;

constexpr auto CALL_LIMIT = 5s;
constexpr const char* LOCAL_INTERFACE = "org.freedesktop.DBus.Local";

// Returning 0 lets the message go on to the other handlers; a filter that returns more than 0 ends
// its handling.
int on_message(sd_bus_message* message, void* userdata, sd_bus_error*) {
  auto& link = *static_cast<DeskLink*>(userdata);
  if (sd().sd_bus_message_is_signal(message, LOCAL_INTERFACE, "Connected") > 0) {
    link.on_connected();
  } else if (sd().sd_bus_message_is_signal(message, LOCAL_INTERFACE, "Disconnected") > 0) {
    link.on_disconnected();
  }
  return 0;
}

int on_unit_files_changed(sd_bus_message*, void* userdata, sd_bus_error*) {
  static_cast<DeskLink*>(userdata)->refresh_login();
  return 0;
}

}  // namespace

// The menu starts with the login setting unknown, and toggle_login does nothing until
// refresh_login has brought an answer.
DeskLink::DeskLink(LinkHost& host, sd_event* loop, const DeskState& state, std::string page_address)
    : host_(host),
      loop_(loop),
      page_address_(std::move(page_address)),
      item_(state, *this),
      menu_({VERSION, std::nullopt}, *this),
      notifier_(*this),
      watcher_(WATCHER_NAME, [this](const std::string& owner) { watcher_changed(owner); }) {}

DeskLink::~DeskLink() {
  if (bus_ == nullptr) return;
  // Nothing of the connection runs from here on; the slots that the parts
  // hold let go of it as they go.
  sd().sd_bus_detach_event(bus_);
  if (filter_slot_ != nullptr) sd().sd_bus_slot_unref(filter_slot_);
  if (unit_files_slot_ != nullptr) sd().sd_bus_slot_unref(unit_files_slot_);
  sd().sd_bus_close_unref(bus_);
}

// Each step runs only while `r` is not negative, so the first failure is the one reported. The
// filter and the objects are in place before the start, so that Connected is not missed and the
// item can answer as soon as it is registered. After a failure `bus_` may be set; the destructor
// releases it.
bool DeskLink::open(const std::string& address, std::string& error) {
  int r = sd().sd_bus_new(&bus_);
  if (r < 0) {
    error = std::strerror(-r);
    return false;
  }
  r = sd().sd_bus_set_address(bus_, address.c_str());
  if (r >= 0) r = sd().sd_bus_set_bus_client(bus_, 1);
  // A socket that is not there yet (or that nobody listens on) is waited
  // for: the connection comes up once the bus starts.
  if (r >= 0) r = sd().sd_bus_set_watch_bind(bus_, 1);
  if (r >= 0) r = sd().sd_bus_set_connected_signal(bus_, 1);
  if (r >= 0) r = sd().sd_bus_add_filter(bus_, &filter_slot_, &on_message, this);
  if (r >= 0 && !(item_.attach(bus_) && menu_.attach(bus_))) r = -ENOMEM;
  if (r >= 0) r = sd().sd_bus_attach_event(bus_, loop_, SD_EVENT_PRIORITY_NORMAL);
  if (r >= 0) r = sd().sd_bus_start(bus_);
  if (r < 0) {
    error = std::strerror(-r);
    return false;
  }
  return true;
}

void DeskLink::on_connected() {
  connected_ = true;
  // The item's own name, as panels expect one; registered once it is had.
  const std::string name = "org.kde.StatusNotifierItem-" + std::to_string(getpid()) + "-1";
  // With process 4321 the name is "org.kde.StatusNotifierItem-4321-1". An error answer leads to
  // the connection's unique name instead, which the bus has already given by now.
  const auto taken = [this, name](sd_bus_message* reply) {
    if (error_name(reply) == nullptr) {
      item_name_ = name;
    } else {
      const char* unique = nullptr;
      if (sd().sd_bus_get_unique_name(bus_, &unique) < 0) return;
      item_name_ = unique;
    }
    register_item();
  };
  Message request = method_call(bus_, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                "org.freedesktop.DBus", "RequestName");
  // A uint32_t, since "u" makes the variadic append read exactly that type.
  const uint32_t no_flags = 0;
  if (request.get() != nullptr &&
      sd().sd_bus_message_append(request.get(), "su", name.c_str(), no_flags) >= 0) {
    send_call(bus_, request, CALL_LIMIT, taken);
  }
  watcher_.attach(bus_);
  notifier_.attach(bus_);
  sd().sd_bus_match_signal_async(bus_, &unit_files_slot_, "org.freedesktop.systemd1",
                                 "/org/freedesktop/systemd1", "org.freedesktop.systemd1.Manager",
                                 "UnitFilesChanged", &on_unit_files_changed, nullptr, this);
  refresh_login();
}

// `lost_` lets a link report its end once at most. The host must not destroy the link within this
// call, which runs inside the connection's own callback.
void DeskLink::on_disconnected() {
  if (lost_) return;
  lost_ = true;
  host_.link_lost();
}

// Runs at the first answer and at later changes of owner. A new owner knows nothing of the item,
// so it is registered again each time one appears. The missing tray is told only on the first
// answer; a watcher that leaves later passes in silence.
void DeskLink::watcher_changed(const std::string& owner) {
  if (owner.empty()) {
    if (first_watcher_answer_) {
      host_.say_once(
          "No tray on the desktop (no org.kde.StatusNotifierWatcher on the session bus): the "
          "agent shows its icon once one starts.");
    }
  } else {
    register_item();
  }
  first_watcher_answer_ = false;
}

// Called when the name is had and when a watcher appears; the call that finds the other half still
// lacking returns, and the later one registers.
void DeskLink::register_item() {
  if (item_name_.empty() || watcher_.owner().empty()) return;
  Message call = method_call(bus_, WATCHER_NAME, "/StatusNotifierWatcher", WATCHER_NAME,
                             "RegisterStatusNotifierItem");
  if (call.get() == nullptr ||
      sd().sd_bus_message_append_basic(call.get(), 's', item_name_.c_str()) < 0) {
    return;
  }
  send_call(bus_, call, CALL_LIMIT, [this](sd_bus_message* reply) {
    if (const char* error = error_name(reply)) {
      host_.say_once(std::string("The tray's watcher did not take the agent's icon: ") + error);
    }
  });
}

// The answer replaces only the login setting; the version shown is carried over from the current
// facts.
void DeskLink::refresh_login() {
  read_start_at_login(bus_, [this](std::optional<bool> on) {
    menu_.show({menu_.facts().version, on});
  });
}

void DeskLink::menu_opened() {
  refresh_login();
}

void DeskLink::toggle_login() {
  const auto on = menu_.facts().start_at_login;
  // An unknown setting has no opposite to set, and a second click during a change is dropped
  // rather than sent against a stale value.
  if (!on || changing_login_) return;
  changing_login_ = true;
  set_start_at_login(bus_, !*on, [this](bool) {
    // Cleared whether or not the change worked; the setting is then read back, so the menu shows
    // what the user manager holds.
    changing_login_ = false;
    refresh_login();
  });
}

void DeskLink::quit() {
  runs_as_service(bus_, [this](bool as_service) {
    if (!as_service) {
      host_.quit_alone();
      return;
    }
    // The socket's stop takes the service with it, and the service manager
    // sends the agent its end signal: a second one would cut the stops
    // short. Without the socket's stop, the page's next request would
    // start the agent again.
    stop_socket(bus_, [this](bool stopping) {
      if (!stopping) host_.quit_alone();
    });
  });
}

// Asks the portal first and falls back to xdg-open. The two fallbacks do not both run for one
// click: when send_call returns false, its handler is never called.
void DeskLink::open_page() {
  Message call =
      method_call(bus_, "org.freedesktop.portal.Desktop", "/org/freedesktop/portal/desktop",
                  "org.freedesktop.portal.OpenURI", "OpenURI");
  int r = call.get() != nullptr ? 0 : -ENOMEM;
  if (r >= 0) r = sd().sd_bus_message_append(call.get(), "ss", "", page_address_.c_str());
  // The call's signature wants an options array even when it holds nothing, so it is opened and
  // closed at once.
  if (r >= 0) r = sd().sd_bus_message_open_container(call.get(), 'a', "{sv}");
  if (r >= 0) r = sd().sd_bus_message_close_container(call.get());
  const bool sent = r >= 0 && send_call(bus_, call, CALL_LIMIT, [this](sd_bus_message* reply) {
                      if (error_name(reply) != nullptr) open_with_xdg_open();
                    });
  if (!sent) open_with_xdg_open();
}

void DeskLink::open_with_xdg_open() {
  manager_environment(bus_, [this](std::optional<std::vector<std::string>> environment) {
    std::vector<std::string> display;
    // Without an answer about the environment the list stays empty, and the opener's line is made
    // with no display entries.
    for (auto& entry : environment.value_or(std::vector<std::string>{})) {
      if (display_entry(entry)) display.push_back(std::move(entry));
    }
    // `display` is captured by value, as the answer comes after this handler has returned. The
    // line is likewise finished here, on the bus's thread, so the worker's job holds no pointer to
    // a link that may be gone when it runs.
    runs_as_service(bus_, [this, display](bool as_service) {
      host_.post_to_worker(
          [line = open_page_line(page_address_, display, as_service)] { run_opener(line); });
    });
  });
}

}  // namespace quorbel::desktop
