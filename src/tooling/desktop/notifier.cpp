/*
 * Keeps one desktop notification current over D-Bus. attach() adds the matches for the server's
 * signals and then starts the name watch, whose answers reach server_changed(). While a server
 * owns the name, show() sends at once or, if a Notify is still unanswered, parks the newest
 * notice; sent() then records the id and shows what was parked. shown_ ties these together: it
 * goes out as the id to replace and decides which clicks and closings count.
 */
#include "tooling/desktop/notifier.hpp"

#include <chrono>
#include <string_view>
#include <utility>
#include <vector>

#include "tooling/desktop/bus_calls.hpp"
#include "tooling/desktop/bus_text.hpp"
#include "tooling/desktop/item_look.hpp"

namespace quorbel::desktop {

namespace {

using namespace std::chrono_literals;

constexpr const char* PATH = "/org/freedesktop/Notifications";
constexpr const char* INTERFACE = "org.freedesktop.Notifications";
constexpr auto CALL_LIMIT = 5s;
constexpr const char* APP_NAME = "Quorbel agent";
// The menu entry's name, data/quorbel-agent.desktop.
constexpr const char* DESKTOP_ENTRY = "quorbel-agent";
// Sent as the action's key by send() and compared by action_invoked(), so both must keep using the
// same text.
constexpr const char* DEFAULT_ACTION = "default";

int on_action_invoked(sd_bus_message* signal, void* userdata, sd_bus_error*) {
  uint32_t id = 0;
  const char* key = nullptr;
  if (sd().sd_bus_message_read(signal, "us", &id, &key) < 0) return 0;
  static_cast<Notifier*>(userdata)->action_invoked(sd().sd_bus_message_get_sender(signal), id, key);
  return 0;
}

int on_closed(sd_bus_message* signal, void* userdata, sd_bus_error*) {
  uint32_t id = 0;
  uint32_t reason = 0;
  if (sd().sd_bus_message_read(signal, "uu", &id, &reason) < 0) return 0;
  static_cast<Notifier*>(userdata)->closed(sd().sd_bus_message_get_sender(signal), id);
  return 0;
}

// Writes an a{sv} of two entries, each a string key with a variant value. r carries the first
// failure, which skips the steps after it, and containers close in the reverse order of opening.
int append_hints(sd_bus_message* m) {
  int r = sd().sd_bus_message_open_container(m, 'a', "{sv}");
  if (r >= 0) r = sd().sd_bus_message_open_container(m, 'e', "sv");
  if (r >= 0) r = sd().sd_bus_message_append_basic(m, 's', "transient");
  if (r >= 0) r = append_variant_bool(m, true);
  if (r >= 0) r = sd().sd_bus_message_close_container(m);
  if (r >= 0) r = sd().sd_bus_message_open_container(m, 'e', "sv");
  if (r >= 0) r = sd().sd_bus_message_append_basic(m, 's', "desktop-entry");
  if (r >= 0) r = append_variant_string(m, DESKTOP_ENTRY);
  if (r >= 0) r = sd().sd_bus_message_close_container(m);
  if (r >= 0) r = sd().sd_bus_message_close_container(m);
  return r;
}

}  // namespace

Notifier::Notifier(DeskActions& actions)
    : actions_(actions),
      server_(NOTIFICATIONS_NAME, [this](const std::string& owner) { server_changed(owner); }) {}

Notifier::~Notifier() {
  if (action_slot_ != nullptr) sd().sd_bus_slot_unref(action_slot_);
  if (closed_slot_ != nullptr) sd().sd_bus_slot_unref(closed_slot_);
}

bool Notifier::attach(sd_bus* bus) {
  // Set before server_ is attached, because server_changed() sends through it.
  bus_ = bus;
  // The server's signals, from whoever sends them: the sender is checked
  // against the name's owner as each comes.
  return sd().sd_bus_match_signal_async(bus, &action_slot_, nullptr, PATH, INTERFACE,
                                        "ActionInvoked", &on_action_invoked, nullptr, this) >= 0 &&
         sd().sd_bus_match_signal_async(bus, &closed_slot_, nullptr, PATH, INTERFACE,
                                        "NotificationClosed", &on_closed, nullptr, this) >= 0 &&
         server_.attach(bus);
}

void Notifier::server_changed(const std::string& owner) {
  // A new server knows nothing of the notification shown by the last one.
  shown_ = 0;
  body_markup_.reset();
  if (owner.empty()) return;
  Message call = method_call(bus_, NOTIFICATIONS_NAME, PATH, INTERFACE, "GetCapabilities");
  // The owner is captured so that a late answer is dropped: if :1.5 was asked but :1.9 owns the
  // name by now, its capabilities are not taken for the new server's.
  send_call(bus_, call, CALL_LIMIT, [this, owner](sd_bus_message* reply) {
    std::vector<std::string> capabilities;
    if (owner != server_.owner() || error_name(reply) != nullptr ||
        !read_strings(reply, capabilities)) {
      return;
    }
    // Set only once a list was read; after an error it stays unset, which send() treats as markup.
    body_markup_ = false;
    for (const auto& capability : capabilities) {
      if (capability == "body-markup") body_markup_ = true;
    }
  });
}

// Of the notices that come during a send only the last survives: with A unanswered, B is parked, C
// overwrites it, and C then replaces A.
void Notifier::show(const Notice& notice) {
  if (server_.owner().empty()) return;
  if (sending_) {
    // Its id is not known yet: this one replaces it once it is.
    next_ = notice;
    return;
  }
  send(notice);
}

void Notifier::send(const Notice& notice) {
  Message call = method_call(bus_, NOTIFICATIONS_NAME, PATH, INTERFACE, "Notify");
  sd_bus_message* m = call.get();
  if (m == nullptr) return;
  // Markup unless the server says it shows the body as it is.
  const std::string body = body_markup_ == false ? bus_text(notice.body) : markup_text(notice.body);
  const std::string icon(APP_ICON);
  // -1 leaves the time on screen to the server.
  const int32_t server_default = -1;
  // The arguments must follow the order of Notify's signature; an id of 0 asks for a new
  // notification.
  int r = sd().sd_bus_message_append(m, "su", APP_NAME, shown_);
  if (r >= 0) r = sd().sd_bus_message_append_basic(m, 's', icon.c_str());
  if (r >= 0) r = append_text(m, notice.summary);
  if (r >= 0) r = append_text(m, body);
  // Actions are a flat list of key and label pairs, so 2 counts strings, not actions.
  if (r >= 0) r = sd().sd_bus_message_append(m, "as", 2, DEFAULT_ACTION, "Open status page");
  if (r >= 0) r = append_hints(m);
  if (r >= 0) r = sd().sd_bus_message_append_basic(m, 'i', &server_default);
  if (r < 0) return;
  sending_ = send_call(bus_, call, CALL_LIMIT, [this](sd_bus_message* reply) {
    uint32_t id = 0;
    if (error_name(reply) == nullptr && sd().sd_bus_message_read(reply, "u", &id) >= 0) {
      sent(id);
    } else {
      sent(std::nullopt);
    }
  });
}

void Notifier::sent(std::optional<uint32_t> id) {
  // Cleared before show() runs below, which would otherwise park the notice again.
  sending_ = false;
  if (id) shown_ = *id;
  if (next_) {
    Notice notice = std::move(*next_);
    next_.reset();
    show(notice);
  }
}

void Notifier::action_invoked(const char* sender, uint32_t id, const char* key) {
  if (sender == nullptr || server_.owner().empty() || server_.owner() != sender) return;
  // Without the check for 0, a signal with id 0 would match while nothing is shown.
  if (id == shown_ && shown_ != 0 && std::string_view(key) == DEFAULT_ACTION) actions_.open_page();
}

void Notifier::closed(const char* sender, uint32_t id) {
  if (sender == nullptr || server_.owner() != sender) return;
  if (id == shown_) shown_ = 0;
}

}  // namespace quorbel::desktop
