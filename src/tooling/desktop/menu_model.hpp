// The tray item's menu as com.canonical.dbusmenu lays it out: the version
// (greyed), "Open status page", "Start at login" (a check mark, checked while
// the agent's units are not masked) and "Quit", under the root item 0.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace quorbel::desktop {

enum class MenuAction { NONE, OPEN_PAGE, TOGGLE_LOGIN, QUIT };

struct MenuEntry {
  int id = 0;
  MenuAction action = MenuAction::NONE;
  std::string label;  // empty for a separator
  bool separator = false;
  bool enabled = true;
  bool checkmark = false;  // a toggle shown with a check mark
  bool checked = false;
};

// What the menu shows that changes.
struct MenuFacts {
  std::string version;
  // Whether the agent starts at login (its units are not masked); none while
  // that is not known (no user manager answered, or it has no such units).
  std::optional<bool> start_at_login;
};

// The root's id; its entries are its children, in order.
inline constexpr int MENU_ROOT = 0;

std::vector<MenuEntry> menu_entries(const MenuFacts& facts);

// An entry's property as dbusmenu names it, with its value: a string, a
// boolean or an int32.
struct MenuProperty {
  std::string name;
  std::variant<std::string, bool, int> value;
  bool operator==(const MenuProperty&) const = default;
};

// The properties of the entry with `id` (MENU_ROOT for the root), those
// named in `wanted` alone unless it is empty; none when there is no such
// entry. Properties at dbusmenu's defaults (enabled, visible, a standard
// item) are left out, as dbusmenu allows.
std::optional<std::vector<MenuProperty>> menu_properties(const std::vector<MenuEntry>& entries,
                                                         int id,
                                                         const std::vector<std::string>& wanted);

}  // namespace quorbel::desktop
