// The notifications of the watch's notices, through the desktop's
// notification server (org.freedesktop.Notifications): one notification,
// replaced by each next notice rather than stacked (replaces_id), marked
// transient and as the menu entry's (desktop-entry quorbel-agent, so that
// the desktop can silence it), whose default action opens the status page.
// Sent only while a server owns the name, and never so as to start one.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "tooling/desktop/desk_actions.hpp"
#include "tooling/desktop/name_watch.hpp"
#include "tooling/desktop/sd_calls.hpp"
#include "tooling/watch/device_watch.hpp"

namespace quorbel::desktop {

inline constexpr const char* NOTIFICATIONS_NAME = "org.freedesktop.Notifications";

class Notifier {
 public:
  explicit Notifier(DeskActions& actions);
  ~Notifier();
  Notifier(const Notifier&) = delete;
  Notifier& operator=(const Notifier&) = delete;

  // Starts following the server on `bus`; false when it could not.
  bool attach(sd_bus* bus);

  // Shows `notice` in place of the one shown before; dropped while no
  // server owns the name.
  void show(const Notice& notice);

  // Called by the bus for the server's signals.
  void action_invoked(const char* sender, uint32_t id, const char* key);
  void closed(const char* sender, uint32_t id);

 private:
  void server_changed(const std::string& owner);
  void send(const Notice& notice);
  void sent(std::optional<uint32_t> id);

  DeskActions& actions_;
  sd_bus* bus_ = nullptr;
  NameWatch server_;
  sd_bus_slot* action_slot_ = nullptr;
  sd_bus_slot* closed_slot_ = nullptr;
  uint32_t shown_ = 0;          // the server's id of the one shown; 0: none
  bool sending_ = false;        // a Notify waits for its answer
  std::optional<Notice> next_;  // what to show once it has come
  // Whether the server reads the body as markup; none until it says.
  std::optional<bool> body_markup_;
};

}  // namespace quorbel::desktop
