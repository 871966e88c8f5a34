/*
 * Serves the menu over sd-bus: a vtable routes each method call to a handler, which gets the
 * MenuObject from its userdata, reads the arguments in the order of the signature and answers from
 * the current entries. Clicks end in MenuObject::clicked(), which calls the desktop's actions.
 * Changes go the other way: show() replaces the facts and entries, raises the revision and emits
 * signals. A negative r is an errno-style failure; once it is set, the remaining steps of building
 * a message are skipped.
 */
#include "tooling/desktop/menu_object.hpp"

#include <algorithm>
#include <string>
#include <string_view>
#include <utility>

#include "tooling/desktop/bus_calls.hpp"
#include "tooling/desktop/vtable.hpp"

namespace quorbel::desktop {

namespace {

constexpr const char* MENU_INTERFACE = "com.canonical.dbusmenu";

// The pointer is the `this` that attach() registered, so the object must stay at its address while
// the slot is held; its deleted copy operations help to keep that.
MenuObject& menu_of(void* userdata) {
  return *static_cast<MenuObject*>(userdata);
}

// MENU_ROOT counts as known although entries() does not hold it, because menu_properties() answers
// for the root too.
bool known(const MenuObject& menu, int id) {
  return menu_properties(menu.entries(), id, {}).has_value();
}

// v: a property's value.
int append_value(sd_bus_message* m, const MenuProperty& property) {
  if (const auto* text = std::get_if<std::string>(&property.value)) {
    return append_variant_string(m, *text);
  }
  if (const auto* flag = std::get_if<bool>(&property.value)) return append_variant_bool(m, *flag);
  return append_variant_int(m, std::get<int>(property.value));
}

// a{sv}: the entry's properties.
int append_properties(sd_bus_message* m, const std::vector<MenuProperty>& properties) {
  // Opened and closed even when there are no properties, since the signature needs an array, if an
  // empty one.
  int r = sd().sd_bus_message_open_container(m, 'a', "{sv}");
  for (const MenuProperty& property : properties) {
    if (r >= 0) r = sd().sd_bus_message_open_container(m, 'e', "sv");
    if (r >= 0) r = sd().sd_bus_message_append_basic(m, 's', property.name.c_str());
    if (r >= 0) r = append_value(m, property);
    if (r >= 0) r = sd().sd_bus_message_close_container(m);
  }
  if (r >= 0) r = sd().sd_bus_message_close_container(m);
  return r;
}

// (ia{sv}av): the entry `id` with its children down to `depth` levels (-1:
// all of them).
int append_layout(sd_bus_message* m, const MenuObject& menu, int id, int depth,
                  const std::vector<std::string>& wanted) {
  int r = sd().sd_bus_message_open_container(m, 'r', "ia{sv}av");
  const int32_t number = id;
  // append_basic() takes numbers by address and reads exactly 32 bits for 'i', hence the int32_t
  // copy; strings are passed as the pointer itself.
  if (r >= 0) r = sd().sd_bus_message_append_basic(m, 'i', &number);
  // Requires a known id, as the result is dereferenced. get_layout() checks the parent first, and
  // the recursion takes its ids from the entries.
  if (r >= 0) r = append_properties(m, *menu_properties(menu.entries(), id, wanted));
  if (r >= 0) r = sd().sd_bus_message_open_container(m, 'a', "v");
  // Only the root has children. Every other entry still gets its array of children, left empty, to
  // match "(ia{sv}av)".
  if (id == MENU_ROOT && depth != 0) {
    for (const MenuEntry& entry : menu.entries()) {
      if (r >= 0) r = sd().sd_bus_message_open_container(m, 'v', "(ia{sv}av)");
      // A negative depth is passed on unchanged and so never runs out; a positive one drops by one
      // per level. With depth 1 the root's entries are written with depth 0.
      if (r >= 0) r = append_layout(m, menu, entry.id, depth < 0 ? depth : depth - 1, wanted);
      if (r >= 0) r = sd().sd_bus_message_close_container(m);
    }
  }
  if (r >= 0) r = sd().sd_bus_message_close_container(m);
  if (r >= 0) r = sd().sd_bus_message_close_container(m);
  return r;
}

int unknown_entry(sd_bus_error* error, int id) {
  const std::string message = "No menu entry " + std::to_string(id);
  // Returns a negative value, which the handlers pass on so that sd-bus answers the call with this
  // error.
  return sd().sd_bus_error_set(error, "org.freedesktop.DBus.Error.InvalidArgs", message.c_str());
}

// Reads an array of int32 ("ai").
int read_ids(sd_bus_message* m, std::vector<int>& ids) {
  int r = sd().sd_bus_message_enter_container(m, 'a', "i");
  // read_basic() gives 0 at the end of the array, which ends the loop and still lets the container
  // be exited; a negative result skips that and is returned.
  while (r > 0) {
    int32_t id = 0;
    r = sd().sd_bus_message_read_basic(m, 'i', &id);
    if (r > 0) ids.push_back(id);
  }
  if (r >= 0) r = sd().sd_bus_message_exit_container(m);
  return r;
}

int append_ids(sd_bus_message* m, const std::vector<int>& ids) {
  std::vector<int32_t> numbers(ids.begin(), ids.end());
  // The size is in bytes, not elements: three ids make 12.
  return sd().sd_bus_message_append_array(m, 'i', numbers.data(), numbers.size() * sizeof(int32_t));
}

int get_layout(sd_bus_message* call, void* userdata, sd_bus_error* error) {
  MenuObject& menu = menu_of(userdata);
  int32_t parent = 0;
  int32_t depth = -1;
  std::vector<std::string> wanted;
  int r = sd().sd_bus_message_read(call, "ii", &parent, &depth);
  if (r < 0) return r;
  // Continues where the read of "ii" stopped, so it must come after it.
  if (!read_strings(call, wanted)) return -EINVAL;
  // Checked before the reply is built, because append_layout() relies on the id being known.
  if (!known(menu, parent)) return unknown_entry(error, parent);
  Message reply;
  r = sd().sd_bus_message_new_method_return(call, reply.out());
  const uint32_t revision = menu.revision();
  if (r >= 0) r = sd().sd_bus_message_append_basic(reply.get(), 'u', &revision);
  if (r >= 0) r = append_layout(reply.get(), menu, parent, depth, wanted);
  // With a null bus, sd-bus sends on the bus the message belongs to.
  if (r >= 0) r = sd().sd_bus_send(nullptr, reply.get(), nullptr);
  return r;
}

int get_group_properties(sd_bus_message* call, void* userdata, sd_bus_error*) {
  MenuObject& menu = menu_of(userdata);
  std::vector<int> ids;
  std::vector<std::string> wanted;
  int r = read_ids(call, ids);
  if (r < 0) return r;
  if (!read_strings(call, wanted)) return -EINVAL;
  // An empty list of ids asks for the whole menu: the root and its six entries, so seven items.
  if (ids.empty()) {
    ids.push_back(MENU_ROOT);
    for (const MenuEntry& entry : menu.entries()) ids.push_back(entry.id);
  }
  Message reply;
  r = sd().sd_bus_message_new_method_return(call, reply.out());
  if (r >= 0) r = sd().sd_bus_message_open_container(reply.get(), 'a', "(ia{sv})");
  for (const int id : ids) {
    const auto properties = menu_properties(menu.entries(), id, wanted);
    if (!properties) continue;  // not an entry: left out
    const int32_t number = id;
    if (r >= 0) r = sd().sd_bus_message_open_container(reply.get(), 'r', "ia{sv}");
    if (r >= 0) r = sd().sd_bus_message_append_basic(reply.get(), 'i', &number);
    if (r >= 0) r = append_properties(reply.get(), *properties);
    if (r >= 0) r = sd().sd_bus_message_close_container(reply.get());
  }
  if (r >= 0) r = sd().sd_bus_message_close_container(reply.get());
  if (r >= 0) r = sd().sd_bus_send(nullptr, reply.get(), nullptr);
  return r;
}

int get_property(sd_bus_message* call, void* userdata, sd_bus_error* error) {
  MenuObject& menu = menu_of(userdata);
  int32_t id = 0;
  const char* name = nullptr;
  int r = sd().sd_bus_message_read(call, "is", &id, &name);
  if (r < 0) return r;
  const auto properties = menu_properties(menu.entries(), id, {name});
  if (!properties) return unknown_entry(error, id);
  // Also the case for a property at its default, which menu_properties() leaves out: asking for
  // "enabled" of entry 3 ends here.
  if (properties->empty()) {
    return sd().sd_bus_error_set(error, "org.freedesktop.DBus.Error.InvalidArgs",
                                 "The menu entry has no such property");
  }
  Message reply;
  r = sd().sd_bus_message_new_method_return(call, reply.out());
  // One name was asked for and an entry has a property name at most once, so the first is the only
  // one.
  if (r >= 0) r = append_value(reply.get(), properties->front());
  if (r >= 0) r = sd().sd_bus_send(nullptr, reply.get(), nullptr);
  return r;
}

int event(sd_bus_message* call, void* userdata, sd_bus_error* error) {
  MenuObject& menu = menu_of(userdata);
  int32_t id = 0;
  const char* kind = nullptr;
  // Reads just the first two arguments of "isvu"; the data and timestamp are not needed.
  const int r = sd().sd_bus_message_read(call, "is", &id, &kind);
  if (r < 0) return r;
  if (!known(menu, id)) return unknown_entry(error, id);
  // Answered before the action runs: "Quit" ends the connection.
  const int answered = sd().sd_bus_reply_method_return(call, "");
  if (std::string_view(kind) == "clicked") menu.clicked(id);
  // The result of sending the reply is returned, not that of the click, since the call has already
  // been answered.
  return answered;
}

int event_group(sd_bus_message* call, void* userdata, sd_bus_error*) {
  MenuObject& menu = menu_of(userdata);
  // Clicks are gathered first and run only after the whole array has been read, so a message that
  // fails to parse midway triggers none of them.
  std::vector<int> clicked;
  std::vector<int> unknown;
  int r = sd().sd_bus_message_enter_container(call, 'a', "(isvu)");
  while (r > 0) {
    r = sd().sd_bus_message_enter_container(call, 'r', "isvu");
    // 0 here means that the array has no more events; it ends the loop without counting as a
    // failure.
    if (r <= 0) break;
    int32_t id = 0;
    const char* kind = nullptr;
    r = sd().sd_bus_message_read(call, "is", &id, &kind);
    // A struct can be left only when all its members are consumed, so the unused data and
    // timestamp are skipped.
    if (r >= 0) r = sd().sd_bus_message_skip(call, "vu");
    if (r >= 0) r = sd().sd_bus_message_exit_container(call);
    if (r < 0) return r;
    // An unknown id does not fail the call; it is reported in idErrors while the other events
    // still count.
    if (!known(menu, id)) {
      unknown.push_back(id);
    } else if (std::string_view(kind) == "clicked") {
      clicked.push_back(id);
    }
    // Sets the loop condition afresh, so that going on does not depend on which non-negative value
    // exit_container() returned.
    r = 1;
  }
  if (r < 0) return r;
  Message reply;
  r = sd().sd_bus_message_new_method_return(call, reply.out());
  if (r >= 0) r = append_ids(reply.get(), unknown);
  if (r >= 0) r = sd().sd_bus_send(nullptr, reply.get(), nullptr);
  // After the reply, for the same reason as in event(): a "Quit" among them ends the connection.
  // The clicks run even if the reply could not be sent.
  for (const int id : clicked) menu.clicked(id);
  return r;
}

int about_to_show(sd_bus_message* call, void* userdata, sd_bus_error* error) {
  MenuObject& menu = menu_of(userdata);
  int32_t id = 0;
  const int r = sd().sd_bus_message_read(call, "i", &id);
  if (r < 0) return r;
  if (!known(menu, id)) return unknown_entry(error, id);
  menu.actions().menu_opened();
  // What changes comes with LayoutUpdated once it is known.
  return sd().sd_bus_reply_method_return(call, "b", 0);
}

int about_to_show_group(sd_bus_message* call, void* userdata, sd_bus_error*) {
  MenuObject& menu = menu_of(userdata);
  std::vector<int> ids;
  int r = read_ids(call, ids);
  if (r < 0) return r;
  std::vector<int> unknown;
  for (const int id : ids) {
    if (!known(menu, id)) unknown.push_back(id);
  }
  // Called once for the whole group, whatever ids it holds.
  menu.actions().menu_opened();
  Message reply;
  r = sd().sd_bus_message_new_method_return(call, reply.out());
  // The order follows the vtable's result: updatesNeeded first, here empty, then idErrors.
  if (r >= 0) r = append_ids(reply.get(), {});
  if (r >= 0) r = append_ids(reply.get(), unknown);
  if (r >= 0) r = sd().sd_bus_send(nullptr, reply.get(), nullptr);
  return r;
}

// One getter serves the four properties, told apart by name. The vtable marks them as constant, so
// a value that starts to vary needs another flag there.
int get_menu_property(sd_bus*, const char*, const char*, const char* property,
                      sd_bus_message* reply, void*, sd_bus_error*) {
  const std::string_view name = property;
  if (name == "Version") {
    const uint32_t version = 3;
    return sd().sd_bus_message_append_basic(reply, 'u', &version);
  }
  if (name == "TextDirection") return sd().sd_bus_message_append_basic(reply, 's', "ltr");
  if (name == "Status") return sd().sd_bus_message_append_basic(reply, 's', "normal");
  if (name == "IconThemePath") {
    // Opening and closing the container at once writes an empty array of strings: no extra icon
    // folder.
    const int r = sd().sd_bus_message_open_container(reply, 'a', "s");
    return r < 0 ? r : sd().sd_bus_message_close_container(reply);
  }
  // Reached only if the vtable gains a property that has no branch here.
  return -ENOENT;
}

const sd_bus_vtable* menu_vtable() {
  // Without this flag sd-bus checks the caller's privileges before it runs a method.
  constexpr uint64_t ANYONE = SD_BUS_VTABLE_UNPRIVILEGED;
  // Static because sd-bus keeps using the table after registration. Each signature must agree with
  // what its handler reads and appends.
  static const std::vector<sd_bus_vtable> table = {
      vtable_start(),
      SD_BUS_PROPERTY("Version", "u", get_menu_property, 0, SD_BUS_VTABLE_PROPERTY_CONST),
      SD_BUS_PROPERTY("TextDirection", "s", get_menu_property, 0, SD_BUS_VTABLE_PROPERTY_CONST),
      SD_BUS_PROPERTY("Status", "s", get_menu_property, 0, SD_BUS_VTABLE_PROPERTY_CONST),
      SD_BUS_PROPERTY("IconThemePath", "as", get_menu_property, 0, SD_BUS_VTABLE_PROPERTY_CONST),
      SD_BUS_METHOD_WITH_ARGS(
          "GetLayout", SD_BUS_ARGS("i", parentId, "i", recursionDepth, "as", propertyNames),
          SD_BUS_RESULT("u", revision, "(ia{sv}av)", layout), get_layout, ANYONE),
      SD_BUS_METHOD_WITH_ARGS("GetGroupProperties", SD_BUS_ARGS("ai", ids, "as", propertyNames),
                              SD_BUS_RESULT("a(ia{sv})", properties), get_group_properties, ANYONE),
      SD_BUS_METHOD_WITH_ARGS("GetProperty", SD_BUS_ARGS("i", id, "s", name),
                              SD_BUS_RESULT("v", value), get_property, ANYONE),
      SD_BUS_METHOD_WITH_ARGS("Event",
                              SD_BUS_ARGS("i", id, "s", eventId, "v", data, "u", timestamp),
                              SD_BUS_NO_RESULT, event, ANYONE),
      SD_BUS_METHOD_WITH_ARGS("EventGroup", SD_BUS_ARGS("a(isvu)", events),
                              SD_BUS_RESULT("ai", idErrors), event_group, ANYONE),
      SD_BUS_METHOD_WITH_ARGS("AboutToShow", SD_BUS_ARGS("i", id), SD_BUS_RESULT("b", needUpdate),
                              about_to_show, ANYONE),
      SD_BUS_METHOD_WITH_ARGS("AboutToShowGroup", SD_BUS_ARGS("ai", ids),
                              SD_BUS_RESULT("ai", updatesNeeded, "ai", idErrors),
                              about_to_show_group, ANYONE),
      SD_BUS_SIGNAL_WITH_ARGS("ItemsPropertiesUpdated",
                              SD_BUS_ARGS("a(ia{sv})", updatedProps, "a(ias)", removedProps), 0),
      SD_BUS_SIGNAL_WITH_ARGS("LayoutUpdated", SD_BUS_ARGS("u", revision, "i", parent), 0),
      SD_BUS_SIGNAL_WITH_ARGS("ItemActivationRequested", SD_BUS_ARGS("i", id, "u", timestamp), 0),
      SD_BUS_VTABLE_END,
  };
  return table.data();
}

}  // namespace

// entries_ is built from facts_, not from the parameter, which has been moved from by then. This
// relies on facts_ being declared before entries_ in the class.
MenuObject::MenuObject(MenuFacts facts, DeskActions& actions)
    : facts_(std::move(facts)), entries_(menu_entries(facts_)), actions_(actions) {}

MenuObject::~MenuObject() {
  // Releasing the slot takes the object off the bus, so no handler is called with a destroyed
  // object.
  if (slot_ != nullptr) sd().sd_bus_slot_unref(slot_);
}

bool MenuObject::attach(sd_bus* bus) {
  // Kept as a plain pointer without taking a reference, so the bus must outlive later calls of
  // show().
  bus_ = bus;
  return sd().sd_bus_add_object_vtable(bus, &slot_, MENU_PATH, MENU_INTERFACE, menu_vtable(),
                                       this) >= 0;
}

void MenuObject::show(MenuFacts facts) {
  // Equal facts change no entry, so the revision stays and nothing is sent.
  if (facts.version == facts_.version && facts.start_at_login == facts_.start_at_login) return;
  std::vector<MenuEntry> entries = menu_entries(facts);
  facts_ = std::move(facts);
  // After the swap `entries` holds the old list, which the loop below compares with the new one.
  std::swap(entries_, entries);
  // Raised even without a bus, so that a layout fetched after attach() carries a revision that
  // matches its entries.
  ++revision_;
  if (bus_ == nullptr) return;
  // The entries whose properties changed, then the layout's new revision.
  Message changed;
  int r = sd().sd_bus_message_new_signal(bus_, changed.out(), MENU_PATH, MENU_INTERFACE,
                                         "ItemsPropertiesUpdated");
  if (r >= 0) r = sd().sd_bus_message_open_container(changed.get(), 'a', "(ia{sv})");
  for (const MenuEntry& entry : entries_) {
    const auto before = std::find_if(entries.begin(), entries.end(),
                                     [&](const MenuEntry& e) { return e.id == entry.id; });
    const auto now = menu_properties(entries_, entry.id, {});
    // Entries with equal properties are left out. When start_at_login goes from true to false,
    // only entry 4 is sent, its toggle-state now 0.
    if (before != entries.end() && menu_properties(entries, entry.id, {}) == now) continue;
    const int32_t id = entry.id;
    if (r >= 0) r = sd().sd_bus_message_open_container(changed.get(), 'r', "ia{sv}");
    if (r >= 0) r = sd().sd_bus_message_append_basic(changed.get(), 'i', &id);
    if (r >= 0) r = append_properties(changed.get(), *now);
    if (r >= 0) r = sd().sd_bus_message_close_container(changed.get());
  }
  if (r >= 0) r = sd().sd_bus_message_close_container(changed.get());
  if (r >= 0) r = sd().sd_bus_message_open_container(changed.get(), 'a', "(ias)");
  if (r >= 0) r = sd().sd_bus_message_close_container(changed.get());
  if (r >= 0) sd().sd_bus_send(bus_, changed.get(), nullptr);
  const int32_t root = MENU_ROOT;
  // Emitted even if the first signal could not be built or sent, so a panel can still fetch the
  // layout again. The root as parent covers the whole menu.
  sd().sd_bus_emit_signal(bus_, MENU_PATH, MENU_INTERFACE, "LayoutUpdated", "ui", revision_, root);
}

bool MenuObject::clicked(int id) {
  const auto entry = std::find_if(entries_.begin(), entries_.end(),
                                  [id](const MenuEntry& e) { return e.id == id; });
  if (entry == entries_.end()) return false;
  // `entry` is not used after an action has run, so an action that leads to show(), which replaces
  // entries_, leaves no stale iterator in use.
  switch (entry->action) {
    case MenuAction::OPEN_PAGE:
      actions_.open_page();
      break;
    case MenuAction::TOGGLE_LOGIN:
      // A click can arrive over the bus for a greyed entry too; while the login state is unknown
      // there is nothing to toggle, yet the entry exists and the result is true.
      if (entry->enabled) actions_.toggle_login();
      break;
    case MenuAction::QUIT:
      actions_.quit();
      break;
    case MenuAction::NONE:
      break;
  }
  return true;
}

}  // namespace quorbel::desktop
