// What the agent's /replstart/ makes the device run, as the device sees it.
#pragma once

#include <string>

namespace quorbel::testing {

inline const std::string MENU_KEY = "input keyevent 82";
inline const std::string START_COMPANION =
    "am start -a android.intent.action.VIEW -n org.quorbel.companion/.Screen1 --ez rundirect "
    "true";

}  // namespace quorbel::testing
