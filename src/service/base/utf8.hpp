// Walking text that should be UTF-8 but may hold any bytes (what adb, a device,
// a script or a request gives). Well-formed means as the Unicode standard's
// table of well-formed byte sequences says: no overlong form, no surrogate
// (U+D800 to U+DFFF), nothing above U+10FFFF.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace quorbel {

// The piece that `text` begins with: one well-formed character, or else the
// longest start of one that the bytes give before going wrong (the maximal
// subpart, at least one byte), which a reader replaces with one U+FFFD.
struct Utf8Piece {
  std::size_t size = 0;  // 0 only for empty text
  bool well_formed = false;
};

Utf8Piece utf8_piece(std::string_view text);

// U+FFFD, the replacement character, as UTF-8.
inline constexpr std::string_view REPLACEMENT_CHARACTER = "\xEF\xBF\xBD";

// `text` with each maximal subpart of a broken character replaced by U+FFFD.
std::string utf8_repaired(std::string_view text);

}  // namespace quorbel
