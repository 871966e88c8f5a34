// The tray's item: org.kde.StatusNotifierItem at /StatusNotifierItem, which a
// panel (through org.kde.StatusNotifierWatcher) shows as an icon with a
// tooltip and a menu (menu_object.hpp). A left click (Activate)
// opens the status page.
#pragma once

#include "tooling/desktop/desk_actions.hpp"
#include "tooling/desktop/item_look.hpp"
#include "tooling/desktop/sd_calls.hpp"
#include "tooling/watch/desk_state.hpp"

namespace quorbel::desktop {

inline constexpr const char* ITEM_PATH = "/StatusNotifierItem";
inline constexpr const char* ITEM_INTERFACE = "org.kde.StatusNotifierItem";

class StatusItem {
 public:
  StatusItem(const DeskState& state, DeskActions& actions);
  ~StatusItem();
  StatusItem(const StatusItem&) = delete;
  StatusItem& operator=(const StatusItem&) = delete;

  // Puts the item on `bus`; false when it could not.
  bool attach(sd_bus* bus);

  // Shows `state`, telling the panel what changed.
  void show(const DeskState& state);

  const ItemLook& look() const { return look_; }
  DeskActions& actions() { return actions_; }

 private:
  sd_bus* bus_ = nullptr;
  sd_bus_slot* slot_ = nullptr;
  ItemLook look_;
  DeskActions& actions_;
};

}  // namespace quorbel::desktop
