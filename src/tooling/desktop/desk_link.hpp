// One connection to the session bus and everything the agent shows there:
// the tray's item and its menu, registered with the tray's watcher whenever
// one appears, the notifications, and the actions of their clicks (the
// status page through the desktop portal or xdg-open, "Start at login"
// through the user manager, "Quit"). It lives on the desktop's thread; when
// the bus goes away it tells its host, which makes a new one.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "tooling/desktop/desk_actions.hpp"
#include "tooling/desktop/menu_object.hpp"
#include "tooling/desktop/name_watch.hpp"
#include "tooling/desktop/notifier.hpp"
#include "tooling/desktop/sd_calls.hpp"
#include "tooling/desktop/status_item.hpp"
#include "tooling/watch/desk_state.hpp"
#include "tooling/watch/device_watch.hpp"

namespace quorbel::desktop {

inline constexpr const char* WATCHER_NAME = "org.kde.StatusNotifierWatcher";

// What a connection asks of the thread that holds it.
class LinkHost {
 public:
  // Runs `job` on the worker (commands), not on the bus's thread.
  virtual void post_to_worker(std::function<void()> job) = 0;
  // The connection ended (the bus went away, or it could not be made).
  virtual void link_lost() = 0;
  // Ends the agent as an end signal does.
  virtual void quit_alone() = 0;
  // Says `line` on standard error unless a line of the desktop's was said
  // before: the desktop says one at most.
  virtual void say_once(std::string_view line) = 0;

 protected:
  ~LinkHost() = default;
};

class DeskLink : private DeskActions {
 public:
  DeskLink(LinkHost& host, sd_event* loop, const DeskState& state, std::string page_address);
  ~DeskLink();
  DeskLink(const DeskLink&) = delete;
  DeskLink& operator=(const DeskLink&) = delete;

  // Connects to `address` (waiting for its socket when it is not there
  // yet); false, with `error` saying why, when the connection could not
  // even begin.
  bool open(const std::string& address, std::string& error);

  // Whether the connection came up (Connected).
  bool connected() const { return connected_; }

  void show(const DeskState& state) { item_.show(state); }
  void notify(const Notice& notice) { notifier_.show(notice); }

  // Called by the bus.
  void on_connected();
  void on_disconnected();
  void refresh_login();

 private:
  void open_page() override;
  void toggle_login() override;
  void quit() override;
  void menu_opened() override;

  void watcher_changed(const std::string& owner);
  void register_item();
  void open_with_xdg_open();

  LinkHost& host_;
  sd_event* loop_;
  std::string page_address_;
  sd_bus* bus_ = nullptr;
  sd_bus_slot* filter_slot_ = nullptr;
  sd_bus_slot* unit_files_slot_ = nullptr;
  bool connected_ = false;
  bool lost_ = false;
  StatusItem item_;
  MenuObject menu_;
  Notifier notifier_;
  NameWatch watcher_;
  // The name the item is registered by: org.kde.StatusNotifierItem-PID-1,
  // or the connection's unique name where that could not be had; empty
  // until the request has answered.
  std::string item_name_;
  bool first_watcher_answer_ = true;
  bool changing_login_ = false;
};

}  // namespace quorbel::desktop
