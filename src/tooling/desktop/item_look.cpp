/*
 * Chooses the icon and the panel status by the state's kind, and converts title and text by
 * different functions, because the tooltip takes the title as plain text but the text as markup.
 */
#include "tooling/desktop/item_look.hpp"

#include "tooling/desktop/bus_text.hpp"

namespace quorbel::desktop {

ItemLook item_look(const DeskState& state) {
  ItemLook look;
  switch (state.kind) {
    case DeskKind::READY:
      look.icon_name = READY_ICON;
      look.status = "Active";
      break;
    case DeskKind::NO_DEVICE:
      look.icon_name = NO_DEVICE_ICON;
      look.status = "Active";
      break;
    case DeskKind::ATTENTION:
      look.icon_name = ATTENTION_ICON;
      look.status = "NeedsAttention";
      break;
  }
  look.tooltip_title = bus_text(state.title);
  look.tooltip_text = markup_text(state.text);
  return look;
}

}  // namespace quorbel::desktop
