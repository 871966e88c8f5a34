// How the tray's item shows the phones: its icon, its status for the panel
// and its tooltip, from what the watch says (DeskState).
#pragma once

#include <string>
#include <string_view>

#include "tooling/watch/desk_state.hpp"

namespace quorbel::desktop {

// The icons of the package (data/icons), by their names in the icon theme.
inline constexpr std::string_view APP_ICON = "quorbel-agent";
inline constexpr std::string_view READY_ICON = "quorbel-agent-ready";
inline constexpr std::string_view NO_DEVICE_ICON = "quorbel-agent-no-device";
inline constexpr std::string_view ATTENTION_ICON = "quorbel-agent-attention";

struct ItemLook {
  std::string_view icon_name;  // IconName: one of the three states' icons
  // Status: "Active", or "NeedsAttention" while the person must act. Never
  // "Passive", which lets a panel hide the item: with no device it is what
  // leads to the page's hint.
  std::string_view status;
  std::string tooltip_title;  // the state's one line, as text
  std::string tooltip_text;   // the page's words for it, as markup
};

ItemLook item_look(const DeskState& state);

}  // namespace quorbel::desktop
