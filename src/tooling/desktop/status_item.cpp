/*
 * Publishes the tray icon as a D-Bus object and answers the panel's reads and clicks.
 * item_vtable() ties each member to a handler, and attach() registers that table with the
 * StatusItem as userdata, which the handlers cast back. The properties that can change are read
 * from look_, which show() replaces before it emits signals. Of those signals only NewStatus
 * carries the new value; after the others a panel has to read the properties again.
 */
#include "tooling/desktop/status_item.hpp"

#include <cstring>
#include <string>
#include <vector>

#include "tooling/desktop/bus_calls.hpp"
#include "tooling/desktop/icon_pixmaps.hpp"
#include "tooling/desktop/menu_object.hpp"
#include "tooling/desktop/vtable.hpp"

namespace quorbel::desktop {

namespace {

constexpr const char* TITLE = "Quorbel agent";

// An array of pixmaps, a(iiay).
int append_pixmaps(sd_bus_message* reply, std::string_view icon) {
  // One array holds a struct for each pixmap. After a failure the loop still goes round, but each
  // step is skipped and the first error is returned.
  int r = sd().sd_bus_message_open_container(reply, 'a', "(iiay)");
  for (const IconPixmap& pixmap : icon_pixmaps(icon)) {
    const int32_t size = pixmap.size;
    if (r >= 0) r = sd().sd_bus_message_open_container(reply, 'r', "iiay");
    // The struct asks for width and height; the pictures are square, so the same number goes in
    // twice.
    if (r >= 0) r = sd().sd_bus_message_append_basic(reply, 'i', &size);
    if (r >= 0) r = sd().sd_bus_message_append_basic(reply, 'i', &size);
    if (r >= 0) {
      r = sd().sd_bus_message_append_array(reply, 'y', pixmap.argb.data(), pixmap.argb.size());
    }
    if (r >= 0) r = sd().sd_bus_message_close_container(reply);
  }
  if (r >= 0) r = sd().sd_bus_message_close_container(reply);
  return r;
}

int append_string(sd_bus_message* reply, std::string_view text) {
  return append_text(reply, std::string(text));
}

// One getter serves every property in the table. sd-bus passes the property's name and a reply
// that is ready for the value, so each branch must append exactly the type item_vtable() declares
// for that name. A property added to the table needs a branch here too, or reading it ends in
// -ENOENT.
int get_property(sd_bus*, const char*, const char*, const char* property, sd_bus_message* reply,
                 void* userdata, sd_bus_error*) {
  const ItemLook& look = static_cast<StatusItem*>(userdata)->look();
  const std::string_view name = property;
  if (name == "Category") return append_string(reply, "ApplicationStatus");
  if (name == "Id") return append_string(reply, APP_ICON);
  if (name == "Title") return append_string(reply, TITLE);
  if (name == "Status") return append_string(reply, look.status);
  if (name == "IconName") return append_string(reply, look.icon_name);
  if (name == "IconPixmap") return append_pixmaps(reply, look.icon_name);
  if (name == "AttentionIconName") return append_string(reply, ATTENTION_ICON);
  if (name == "AttentionIconPixmap") return append_pixmaps(reply, ATTENTION_ICON);
  if (name == "OverlayIconName" || name == "AttentionMovieName" || name == "IconThemePath") {
    return append_string(reply, "");
  }
  if (name == "OverlayIconPixmap") return append_pixmaps(reply, "");
  if (name == "ItemIsMenu") {
    // sd-bus reads a 'b' through a pointer to int, so a C++ bool would be too small here.
    const int no = 0;
    return sd().sd_bus_message_append_basic(reply, 'b', &no);
  }
  if (name == "WindowId") {
    const int32_t none = 0;
    return sd().sd_bus_message_append_basic(reply, 'i', &none);
  }
  if (name == "Menu") return sd().sd_bus_message_append_basic(reply, 'o', MENU_PATH);
  if (name == "ToolTip") {
    // The struct's fields are icon name, pixmaps, title and text, in that order. Since the icon
    // name is among them, show() has to announce a new tooltip whenever the icon changes.
    int r = sd().sd_bus_message_open_container(reply, 'r', "sa(iiay)ss");
    if (r >= 0) r = append_string(reply, look.icon_name);
    if (r >= 0) r = append_pixmaps(reply, "");
    if (r >= 0) r = append_text(reply, look.tooltip_title);
    if (r >= 0) r = append_text(reply, look.tooltip_text);
    if (r >= 0) r = sd().sd_bus_message_close_container(reply);
    return r;
  }
  return -ENOENT;
}

int activate(sd_bus_message* call, void* userdata, sd_bus_error*) {
  // The click's coordinates are not read. The panel gets its reply only after open_page() returns,
  // so a slow open_page() would keep it waiting.
  static_cast<StatusItem*>(userdata)->actions().open_page();
  return sd().sd_bus_reply_method_return(call, "");
}

// Middle clicks, the item's own menu request (the panel shows Menu) and the
// wheel do nothing.
int ignore(sd_bus_message* call, void*, sd_bus_error*) {
  return sd().sd_bus_reply_method_return(call, "");
}

const sd_bus_vtable* item_vtable() {
  // The callers on a session bus are the account's own programs.
  constexpr uint64_t ANYONE = SD_BUS_VTABLE_UNPRIVILEGED;
  // Static because sd-bus keeps pointing at the table after registration instead of copying it.
  // The offset of 0 hands the getter the userdata pointer unchanged. The const mark promises that
  // a property keeps its value while the object is on the bus; the four without it, Status,
  // IconName, IconPixmap and ToolTip, are the ones served from look_. A property that starts to
  // depend on look_ must lose the mark.
  static const std::vector<sd_bus_vtable> table = {
      vtable_start(),
      SD_BUS_PROPERTY("Category", "s", get_property, 0, SD_BUS_VTABLE_PROPERTY_CONST),
      SD_BUS_PROPERTY("Id", "s", get_property, 0, SD_BUS_VTABLE_PROPERTY_CONST),
      SD_BUS_PROPERTY("Title", "s", get_property, 0, SD_BUS_VTABLE_PROPERTY_CONST),
      SD_BUS_PROPERTY("Status", "s", get_property, 0, 0),
      SD_BUS_PROPERTY("WindowId", "i", get_property, 0, SD_BUS_VTABLE_PROPERTY_CONST),
      SD_BUS_PROPERTY("IconThemePath", "s", get_property, 0, SD_BUS_VTABLE_PROPERTY_CONST),
      SD_BUS_PROPERTY("IconName", "s", get_property, 0, 0),
      SD_BUS_PROPERTY("IconPixmap", "a(iiay)", get_property, 0, 0),
      SD_BUS_PROPERTY("OverlayIconName", "s", get_property, 0, SD_BUS_VTABLE_PROPERTY_CONST),
      SD_BUS_PROPERTY("OverlayIconPixmap", "a(iiay)", get_property, 0,
                      SD_BUS_VTABLE_PROPERTY_CONST),
      SD_BUS_PROPERTY("AttentionIconName", "s", get_property, 0, SD_BUS_VTABLE_PROPERTY_CONST),
      SD_BUS_PROPERTY("AttentionIconPixmap", "a(iiay)", get_property, 0,
                      SD_BUS_VTABLE_PROPERTY_CONST),
      SD_BUS_PROPERTY("AttentionMovieName", "s", get_property, 0, SD_BUS_VTABLE_PROPERTY_CONST),
      SD_BUS_PROPERTY("ToolTip", "(sa(iiay)ss)", get_property, 0, 0),
      SD_BUS_PROPERTY("ItemIsMenu", "b", get_property, 0, SD_BUS_VTABLE_PROPERTY_CONST),
      SD_BUS_PROPERTY("Menu", "o", get_property, 0, SD_BUS_VTABLE_PROPERTY_CONST),
      SD_BUS_METHOD_WITH_ARGS("Activate", SD_BUS_ARGS("i", x, "i", y), SD_BUS_NO_RESULT, activate,
                              ANYONE),
      SD_BUS_METHOD_WITH_ARGS("SecondaryActivate", SD_BUS_ARGS("i", x, "i", y), SD_BUS_NO_RESULT,
                              ignore, ANYONE),
      SD_BUS_METHOD_WITH_ARGS("ContextMenu", SD_BUS_ARGS("i", x, "i", y), SD_BUS_NO_RESULT, ignore,
                              ANYONE),
      SD_BUS_METHOD_WITH_ARGS("Scroll", SD_BUS_ARGS("i", delta, "s", orientation), SD_BUS_NO_RESULT,
                              ignore, ANYONE),
      SD_BUS_SIGNAL("NewTitle", "", 0),
      SD_BUS_SIGNAL("NewIcon", "", 0),
      SD_BUS_SIGNAL("NewAttentionIcon", "", 0),
      SD_BUS_SIGNAL("NewOverlayIcon", "", 0),
      SD_BUS_SIGNAL("NewToolTip", "", 0),
      SD_BUS_SIGNAL_WITH_ARGS("NewStatus", SD_BUS_ARGS("s", status), 0),
      SD_BUS_VTABLE_END,
  };
  return table.data();
}

}  // namespace

// look_ is filled from the first state, so the getter has values to give before show() is ever
// called.
StatusItem::StatusItem(const DeskState& state, DeskActions& actions)
    : look_(item_look(state)), actions_(actions) {}

// Dropping the slot takes the object off the bus, so that no handler is called with a pointer to a
// destroyed item.
StatusItem::~StatusItem() {
  if (slot_ != nullptr) sd().sd_bus_slot_unref(slot_);
}

bool StatusItem::attach(sd_bus* bus) {
  // Kept without taking a reference, so the bus must stay open for as long as show() may be
  // called.
  bus_ = bus;
  return sd().sd_bus_add_object_vtable(bus, &slot_, ITEM_PATH, ITEM_INTERFACE, item_vtable(),
                                       this) >= 0;
}

void StatusItem::show(const DeskState& state) {
  // The comparisons come before look_ is overwritten, since they need both the old and the new
  // look. If only the icon name differs, NewIcon and NewToolTip go out and NewStatus does not; if
  // nothing differs, no signal is sent.
  ItemLook look = item_look(state);
  const bool new_icon = look.icon_name != look_.icon_name;
  const bool new_status = look.status != look_.status;
  const bool new_tooltip = new_icon || look.tooltip_title != look_.tooltip_title ||
                           look.tooltip_text != look_.tooltip_text;
  look_ = std::move(look);
  // Before attach() there is nobody to tell, but the look has been stored, so the panel's first
  // read gets the latest one.
  if (bus_ == nullptr) return;
  if (new_icon) sd().sd_bus_emit_signal(bus_, ITEM_PATH, ITEM_INTERFACE, "NewIcon", "");
  if (new_status) {
    // The "s" argument is passed as a plain char pointer and must end in a null, which the copy
    // into a string ensures.
    const std::string status(look_.status);
    sd().sd_bus_emit_signal(bus_, ITEM_PATH, ITEM_INTERFACE, "NewStatus", "s", status.c_str());
  }
  if (new_tooltip) sd().sd_bus_emit_signal(bus_, ITEM_PATH, ITEM_INTERFACE, "NewToolTip", "");
}

}  // namespace quorbel::desktop
