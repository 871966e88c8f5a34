/*
 * Acts as the panel's end of a tray item: it calls the item and its menu over sd-bus and unpacks
 * the replies into plain structs. The readers share one message cursor, so they must consume
 * values in wire order and leave every container they enter. A reply that cannot be unpacked gives
 * no result instead of a partial one. A test normally takes the tree from menu_layout, finds an id
 * in it with entry_id and passes that id to click_entry.
 */
#include "panel.hpp"

namespace quorbel::testing {

namespace {

// One basic value, as text; false when the next one is not basic.
bool read_basic_text(sd_bus_message* m, std::string& text) {
  char type = 0;
  const char* contents = nullptr;
  // Peeking leaves the cursor where it is, so a value of another type is refused before anything
  // is consumed.
  if (sd_bus_message_peek_type(m, &type, &contents) <= 0) return false;
  union {
    int b;
    int32_t i;
    uint32_t u;
    const char* s;
  } value{};
  switch (type) {
    case 's':
    case 'o':
      if (sd_bus_message_read_basic(m, type, &value) <= 0) return false;
      // The string belongs to the message, so it is copied here to outlive the reply.
      text = value.s;
      return true;
    case 'b':
      // sd-bus stores a D-Bus boolean as an int, not as a C++ bool, which is why the union has an
      // int for it.
      if (sd_bus_message_read_basic(m, type, &value) <= 0) return false;
      text = value.b ? "true" : "false";
      return true;
    case 'i':
      if (sd_bus_message_read_basic(m, type, &value) <= 0) return false;
      text = std::to_string(value.i);
      return true;
    case 'u':
      if (sd_bus_message_read_basic(m, type, &value) <= 0) return false;
      text = std::to_string(value.u);
      return true;
    default:
      return false;
  }
}

// Appends one entry for each (width, height, data) struct, keeping only the length of the data: a
// 22 by 22 picture at four bytes a pixel gives bytes = 1936. An empty array succeeds and adds
// nothing. After a failure the cursor is left inside the containers, so callers must give up on
// the message.
bool read_pixmaps(sd_bus_message* m, std::vector<Pixmap>& into) {
  if (sd_bus_message_enter_container(m, 'a', "(iiay)") <= 0) return false;
  while (sd_bus_message_enter_container(m, 'r', "iiay") > 0) {
    Pixmap pixmap;
    const void* bytes = nullptr;
    if (sd_bus_message_read(m, "ii", &pixmap.width, &pixmap.height) < 0 ||
        sd_bus_message_read_array(m, 'y', &bytes, &pixmap.bytes) < 0) {
      return false;
    }
    sd_bus_message_exit_container(m);
    into.push_back(pixmap);
  }
  return sd_bus_message_exit_container(m) >= 0;
}

// Reads one (id, properties, children) struct and calls itself for each child, so the depth of
// recursion is that of the menu. One property that read_basic_text refuses fails the whole tree.
bool read_node(sd_bus_message* m, MenuNode& node) {
  if (sd_bus_message_enter_container(m, 'r', "ia{sv}av") <= 0) return false;
  int32_t id = 0;
  if (sd_bus_message_read(m, "i", &id) < 0) return false;
  node.id = id;
  if (sd_bus_message_enter_container(m, 'a', "{sv}") <= 0) return false;
  while (sd_bus_message_enter_container(m, 'e', "sv") > 0) {
    const char* name = nullptr;
    char type = 0;
    const char* contents = nullptr;
    // A variant is entered by the signature of what it holds, which is known only after peeking.
    if (sd_bus_message_read(m, "s", &name) < 0 ||
        sd_bus_message_peek_type(m, &type, &contents) <= 0 ||
        sd_bus_message_enter_container(m, 'v', contents) <= 0) {
      return false;
    }
    std::string value;
    if (!read_basic_text(m, value)) return false;
    node.properties[name] = value;
    // The variant closes first, then the dictionary entry around it; the next entry cannot be
    // entered until both are left.
    sd_bus_message_exit_container(m);
    sd_bus_message_exit_container(m);
  }
  sd_bus_message_exit_container(m);
  if (sd_bus_message_enter_container(m, 'a', "v") <= 0) return false;
  // Children travel as variants, each holding a struct of the same shape as this node.
  while (sd_bus_message_enter_container(m, 'v', "(ia{sv}av)") > 0) {
    MenuNode child;
    if (!read_node(m, child)) return false;
    node.children.push_back(std::move(child));
    sd_bus_message_exit_container(m);
  }
  sd_bus_message_exit_container(m);
  return sd_bus_message_exit_container(m) >= 0;
}

}  // namespace

// Walks the a{sv} dictionary that GetAll returns, choosing a reader by property name. Names
// without a branch of their own must hold a basic value: one of another type makes the whole
// result empty.
std::optional<ItemProperties> item_properties(const BusClient& client, const std::string& service) {
  sd_bus_message* reply = nullptr;
  if (sd_bus_call_method(client.bus(), service.c_str(), "/StatusNotifierItem",
                         "org.freedesktop.DBus.Properties", "GetAll", nullptr, &reply, "s",
                         "org.kde.StatusNotifierItem") < 0) {
    return std::nullopt;
  }
  ItemProperties item;
  bool ok = sd_bus_message_enter_container(reply, 'a', "{sv}") > 0;
  while (ok && sd_bus_message_enter_container(reply, 'e', "sv") > 0) {
    const char* name = nullptr;
    char type = 0;
    const char* contents = nullptr;
    ok = sd_bus_message_read(reply, "s", &name) >= 0 &&
         sd_bus_message_peek_type(reply, &type, &contents) > 0 &&
         sd_bus_message_enter_container(reply, 'v', contents) > 0;
    if (!ok) break;
    const std::string property = name;
    if (property == "IconPixmap") {
      ok = read_pixmaps(reply, item.icon_pixmap);
    } else if (property == "AttentionIconPixmap") {
      ok = read_pixmaps(reply, item.attention_icon_pixmap);
    } else if (property == "OverlayIconPixmap") {
      // The overlay is read only to move the cursor past it; a container with unread content
      // cannot be left.
      std::vector<Pixmap> none;
      ok = read_pixmaps(reply, none);
    } else if (property == "ToolTip") {
      std::vector<Pixmap> none;
      const char* icon = nullptr;
      const char* title = nullptr;
      const char* text = nullptr;
      // The order follows the struct: icon name, pictures, title, text. The && chain stops at the
      // first failure, so the three pointers are used only when all were set.
      ok = sd_bus_message_enter_container(reply, 'r', "sa(iiay)ss") > 0 &&
           sd_bus_message_read(reply, "s", &icon) >= 0 && read_pixmaps(reply, none) &&
           sd_bus_message_read(reply, "ss", &title, &text) >= 0 &&
           sd_bus_message_exit_container(reply) >= 0;
      if (ok) {
        item.tooltip_icon = icon;
        item.tooltip_title = title;
        item.tooltip_text = text;
      }
    } else {
      ok = read_basic_text(reply, item.text[property]);
    }
    sd_bus_message_exit_container(reply);
    sd_bus_message_exit_container(reply);
  }
  // Released on success and failure alike; by now every string wanted has been copied out of it.
  sd_bus_message_unref(reply);
  if (!ok) return std::nullopt;
  return item;
}

std::optional<std::pair<unsigned, MenuNode>> menu_layout(const BusClient& client,
                                                         const std::string& service,
                                                         const std::string& path) {
  sd_bus_message* reply = nullptr;
  // Parent 0 is the menu's root, depth -1 asks for all levels, and the last 0 is the count of an
  // empty name list, which asks for every property.
  if (sd_bus_call_method(client.bus(), service.c_str(), path.c_str(), "com.canonical.dbusmenu",
                         "GetLayout", nullptr, &reply, "iias", 0, -1, 0) < 0) {
    return std::nullopt;
  }
  uint32_t revision = 0;
  MenuNode root;
  const bool ok = sd_bus_message_read(reply, "u", &revision) >= 0 && read_node(reply, root);
  sd_bus_message_unref(reply);
  if (!ok) return std::nullopt;
  return std::make_pair(revision, root);
}

// Looks at direct children only, not at submenus, and the first exact match wins. Entries without
// a label, such as separators, are passed over.
int entry_id(const MenuNode& root, const std::string& label) {
  for (const auto& child : root.children) {
    const auto found = child.properties.find("label");
    if (found != child.properties.end() && found->second == label) return child.id;
  }
  return -1;
}

bool click_entry(const BusClient& client, const std::string& service, const std::string& path,
                 int id) {
  // The variadic arguments follow "isvu": the variant takes two, its own signature "i" and the
  // value 0, and 0u is the timestamp. The call waits for the reply but drops its content, so
  // success means the menu answered without an error.
  return sd_bus_call_method(client.bus(), service.c_str(), path.c_str(), "com.canonical.dbusmenu",
                            "Event", nullptr, nullptr, "isvu", id, "clicked", "i", 0, 0u) >= 0;
}

bool activate_item(const BusClient& client, const std::string& service) {
  // The two zeros are the x and y of the click on the screen.
  return sd_bus_call_method(client.bus(), service.c_str(), "/StatusNotifierItem",
                            "org.kde.StatusNotifierItem", "Activate", nullptr, nullptr, "ii", 0,
                            0) >= 0;
}

}  // namespace quorbel::testing
