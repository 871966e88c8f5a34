/*
 * Builds the menu's list of entries from the facts and derives one entry's dbusmenu properties
 * from such a list. Ids and order do not depend on the facts, so two lists can be compared entry
 * by entry.
 */
#include "tooling/desktop/menu_model.hpp"

#include <algorithm>

namespace quorbel::desktop {

std::vector<MenuEntry> menu_entries(const MenuFacts& facts) {
  std::vector<MenuEntry> entries;
  entries.push_back({.id = 1, .label = "Quorbel agent " + facts.version, .enabled = false});
  entries.push_back({.id = 2, .label = "", .separator = true});
  entries.push_back({.id = 3, .action = MenuAction::OPEN_PAGE, .label = "Open status page"});
  // While the login state is unknown the entry keeps its place, greyed and unchecked.
  entries.push_back({.id = 4,
                     .action = MenuAction::TOGGLE_LOGIN,
                     .label = "Start at login",
                     .enabled = facts.start_at_login.has_value(),
                     .checkmark = true,
                     .checked = facts.start_at_login.value_or(false)});
  entries.push_back({.id = 5, .label = "", .separator = true});
  entries.push_back({.id = 6, .action = MenuAction::QUIT, .label = "Quit"});
  return entries;
}

std::optional<std::vector<MenuProperty>> menu_properties(const std::vector<MenuEntry>& entries,
                                                         int id,
                                                         const std::vector<std::string>& wanted) {
  std::vector<MenuProperty> all;
  if (id == MENU_ROOT) {
    all.push_back({"children-display", std::string("submenu")});
  } else {
    const auto entry = std::find_if(entries.begin(), entries.end(),
                                    [id](const MenuEntry& e) { return e.id == id; });
    // No value means no such entry; an empty list means the entry exists but has none of the
    // wanted properties.
    if (entry == entries.end()) return std::nullopt;
    if (entry->separator) {
      all.push_back({"type", std::string("separator")});
    } else {
      all.push_back({"label", entry->label});
    }
    if (!entry->enabled) all.push_back({"enabled", false});
    if (entry->checkmark) {
      all.push_back({"toggle-type", std::string("checkmark")});
      // An int, not a bool, because dbusmenu's toggle-state is an int32. Entry 4, when checked,
      // gives label, toggle-type "checkmark" and toggle-state 1, with no "enabled" as that is the
      // default.
      all.push_back({"toggle-state", entry->checked ? 1 : 0});
    }
  }
  if (wanted.empty()) return all;
  std::vector<MenuProperty> asked;
  for (auto& property : all) {
    if (std::find(wanted.begin(), wanted.end(), property.name) != wanted.end()) {
      asked.push_back(std::move(property));
    }
  }
  return asked;
}

}  // namespace quorbel::desktop
