#include "service/base/utf8.hpp"

namespace quorbel {

namespace {

struct Lead {
  std::size_t size;           // bytes in the whole character
  unsigned char second_low;   // the range the second byte must fall in
  unsigned char second_high;  // (every later byte is 0x80 to 0xBF)
};

// What a first byte asks of the bytes that follow it; size 0: no first byte.
Lead lead(unsigned char byte) {
  if (byte < 0x80) return {1, 0, 0};
  if (byte < 0xC2) return {0, 0, 0};  // a continuation byte, or overlong C0/C1
  if (byte < 0xE0) return {2, 0x80, 0xBF};
  if (byte == 0xE0) return {3, 0xA0, 0xBF};  // below: overlong
  if (byte == 0xED) return {3, 0x80, 0x9F};  // above: surrogates
  if (byte < 0xF0) return {3, 0x80, 0xBF};
  if (byte == 0xF0) return {4, 0x90, 0xBF};  // below: overlong
  if (byte < 0xF4) return {4, 0x80, 0xBF};
  if (byte == 0xF4) return {4, 0x80, 0x8F};  // above: beyond U+10FFFF
  return {0, 0, 0};
}

}  // namespace

Utf8Piece utf8_piece(std::string_view text) {
  if (text.empty()) return {0, false};
  const Lead first = lead(static_cast<unsigned char>(text[0]));
  if (first.size == 0) return {1, false};
  std::size_t taken = 1;
  while (taken < first.size && taken < text.size()) {
    const auto byte = static_cast<unsigned char>(text[taken]);
    const unsigned char low = taken == 1 ? first.second_low : 0x80;
    const unsigned char high = taken == 1 ? first.second_high : 0xBF;
    if (byte < low || byte > high) break;
    ++taken;
  }
  return {taken, taken == first.size};
}

std::string utf8_repaired(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  while (!text.empty()) {
    const Utf8Piece piece = utf8_piece(text);
    if (piece.well_formed) {
      out.append(text.substr(0, piece.size));
    } else {
      out.append(REPLACEMENT_CHARACTER);
    }
    text.remove_prefix(piece.size);
  }
  return out;
}

}  // namespace quorbel
