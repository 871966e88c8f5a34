// Text as the desktop's messages carry it. What the watch says may come from
// a device (a model or product name): a D-Bus string must be UTF-8, and a
// tooltip's or a notification's body is read as markup by the desktop, where
// a device's name must stay text.
#pragma once

#include <string>
#include <string_view>

namespace quorbel::desktop {

// `text` as a D-Bus string: each broken character becomes U+FFFD, and
// nothing from a NUL byte on is kept (a D-Bus string holds none).
std::string bus_text(std::string_view text);

// `text` as bus_text makes it, with &, < and > written as the entities that
// markup reads back as those characters, so that it shows as it is.
std::string markup_text(std::string_view text);

}  // namespace quorbel::desktop
