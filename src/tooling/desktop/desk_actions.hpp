// What a click on the tray's item, its menu or a notification asks of the
// desktop's connection.
#pragma once

namespace quorbel::desktop {

class DeskActions {
 public:
  virtual void open_page() = 0;     // the item, "Open status page", a notification
  virtual void toggle_login() = 0;  // "Start at login"
  virtual void quit() = 0;          // "Quit"
  virtual void menu_opened() = 0;   // the panel is about to show the menu

 protected:
  ~DeskActions() = default;
};

}  // namespace quorbel::desktop
