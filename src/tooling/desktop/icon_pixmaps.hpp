// The tray's state icons as pixmaps, for the IconPixmap of a panel that does
// not find the package's icons by name (an agent run from a build tree, say):
// each at 16, 22 and 32 pixels, as ARGB32 in network byte order. They are
// rendered from the SVGs by dev/icon-pixmaps and built in from
// icon_pixmaps.inc.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace quorbel::desktop {

struct IconPixmap {
  int size = 0;      // width and height, in pixels
  std::string argb;  // size * size pixels, each A, R, G, B
};

// The pixmaps of the icon named `name` (one of item_look.hpp's state icons),
// smallest first; none for another name.
const std::vector<IconPixmap>& icon_pixmaps(std::string_view name);

// The base64 text of icon_pixmaps.inc as bytes; empty when it is not base64.
std::string from_base64(std::string_view text);

}  // namespace quorbel::desktop
