#include "tooling/desktop/name_watch.hpp"

#include <chrono>
#include <string_view>
#include <utility>

#include "tooling/desktop/bus_calls.hpp"

namespace quorbel::desktop {

namespace {

using namespace std::chrono_literals;

constexpr auto ASKING_LIMIT = 5s;

int on_owner_changed(sd_bus_message* signal, void* userdata, sd_bus_error*) {
  const char* name = nullptr;
  const char* old_owner = nullptr;
  const char* new_owner = nullptr;
  if (sd().sd_bus_message_read(signal, "sss", &name, &old_owner, &new_owner) < 0) return 0;
  auto& watch = *static_cast<NameWatch*>(userdata);
  // The bus filters by the first argument; a signal from anyone else but
  // the bus itself does not count.
  const char* sender = sd().sd_bus_message_get_sender(signal);
  if (sender == nullptr || std::string_view(sender) != "org.freedesktop.DBus") return 0;
  if (watch.name() == name) watch.owner_is(new_owner);
  return 0;
}

}  // namespace

NameWatch::NameWatch(std::string name, std::function<void(const std::string&)> changed)
    : name_(std::move(name)), changed_(std::move(changed)) {}

NameWatch::~NameWatch() {
  if (slot_ != nullptr) sd().sd_bus_slot_unref(slot_);
}

bool NameWatch::attach(sd_bus* bus) {
  const std::string match =
      "type='signal',sender='org.freedesktop.DBus',path='/org/freedesktop/DBus',"
      "interface='org.freedesktop.DBus',member='NameOwnerChanged',arg0='" +
      name_ + "'";
  if (sd().sd_bus_add_match_async(bus, &slot_, match.c_str(), &on_owner_changed, nullptr, this) <
      0) {
    return false;
  }
  // Asked after the match is added: what changes from then on comes as a signal.
  Message call = method_call(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                             "org.freedesktop.DBus", "GetNameOwner");
  if (call.get() == nullptr ||
      sd().sd_bus_message_append_basic(call.get(), 's', name_.c_str()) < 0) {
    return false;
  }
  return send_call(bus, call, ASKING_LIMIT, [this](sd_bus_message* reply) {
    const char* owner = nullptr;
    if (error_name(reply) != nullptr || sd().sd_bus_message_read(reply, "s", &owner) < 0) {
      owner = "";
    }
    // The bus answers after it added the match: a change that came as a
    // signal before this answer is not newer than it.
    owner_is(owner);
  });
}

void NameWatch::owner_is(const std::string& owner) {
  const bool first = !answered_;
  answered_ = true;
  if (!first && owner == owner_) return;
  owner_ = owner;
  changed_(owner_);
}

}  // namespace quorbel::desktop
