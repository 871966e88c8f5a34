// What a panel does with the agent's tray item, over a BusClient: read the
// item's properties (org.kde.StatusNotifierItem), its menu's layout
// (com.canonical.dbusmenu), and click.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "bus_standins.hpp"

namespace quorbel::testing {

struct Pixmap {
  int width = 0;
  int height = 0;
  std::size_t bytes = 0;
};

struct ItemProperties {
  // Each property of the item, those of one basic value as text.
  std::map<std::string, std::string> text;
  std::vector<Pixmap> icon_pixmap;
  std::vector<Pixmap> attention_icon_pixmap;
  std::string tooltip_icon;
  std::string tooltip_title;
  std::string tooltip_text;
};

// GetAll on the item at /StatusNotifierItem of `service`; none when the
// call fails.
std::optional<ItemProperties> item_properties(const BusClient& client, const std::string& service);

struct MenuNode {
  int id = 0;
  std::map<std::string, std::string> properties;  // values as text
  std::vector<MenuNode> children;
};

// GetLayout(0, -1, []) of the menu at `path`: the revision and the root.
std::optional<std::pair<unsigned, MenuNode>> menu_layout(const BusClient& client,
                                                         const std::string& service,
                                                         const std::string& path);

// The id of the root's child labelled `label`; -1 when there is none.
int entry_id(const MenuNode& root, const std::string& label);

// Event(id, "clicked", 0, 0) on the menu; false when the call failed.
bool click_entry(const BusClient& client, const std::string& service, const std::string& path,
                 int id);

// Activate(0, 0) on the item: a left click.
bool activate_item(const BusClient& client, const std::string& service);

}  // namespace quorbel::testing
