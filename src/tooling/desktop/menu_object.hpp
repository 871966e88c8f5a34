// The tray item's menu on the bus: com.canonical.dbusmenu at MENU_PATH, laid
// out by menu_model.hpp. A click on an entry ("Event" with "clicked") goes to
// the desktop's actions.
#pragma once

#include <cstdint>
#include <vector>

#include "tooling/desktop/desk_actions.hpp"
#include "tooling/desktop/menu_model.hpp"
#include "tooling/desktop/sd_calls.hpp"

namespace quorbel::desktop {

inline constexpr const char* MENU_PATH = "/MenuBar";

class MenuObject {
 public:
  MenuObject(MenuFacts facts, DeskActions& actions);
  ~MenuObject();
  MenuObject(const MenuObject&) = delete;
  MenuObject& operator=(const MenuObject&) = delete;

  // Puts the menu on `bus`; false when it could not.
  bool attach(sd_bus* bus);

  // Shows `facts`, telling the panel what changed.
  void show(MenuFacts facts);

  const MenuFacts& facts() const { return facts_; }
  const std::vector<MenuEntry>& entries() const { return entries_; }
  uint32_t revision() const { return revision_; }
  DeskActions& actions() { return actions_; }
  // Runs the action of the entry `id`; false when there is no such entry.
  bool clicked(int id);

 private:
  sd_bus* bus_ = nullptr;
  sd_bus_slot* slot_ = nullptr;
  MenuFacts facts_;
  std::vector<MenuEntry> entries_;
  uint32_t revision_ = 1;
  DeskActions& actions_;
};

}  // namespace quorbel::desktop
