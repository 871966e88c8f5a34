// UTF-8 read the long way, for the fuzz targets to hold the agent's walk
// (src/service/base/utf8.cpp) against: a sequence is decoded to its code point by
// its bit pattern, then refused when it is overlong, a surrogate or beyond
// U+10FFFF.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace quorbel::fuzz {

// The code point of the well-formed character `bytes` is, or none.
inline std::optional<char32_t> decode_one(std::string_view bytes) {
  if (bytes.empty() || bytes.size() > 4) return std::nullopt;
  const auto first = static_cast<unsigned char>(bytes[0]);
  std::size_t size = 0;
  char32_t code = 0;
  if ((first & 0x80) == 0) {
    size = 1;
    code = first;
  } else if ((first & 0xE0) == 0xC0) {
    size = 2;
    code = first & 0x1F;
  } else if ((first & 0xF0) == 0xE0) {
    size = 3;
    code = first & 0x0F;
  } else if ((first & 0xF8) == 0xF0) {
    size = 4;
    code = first & 0x07;
  } else {
    return std::nullopt;
  }
  if (bytes.size() != size) return std::nullopt;
  for (std::size_t i = 1; i < size; ++i) {
    const auto byte = static_cast<unsigned char>(bytes[i]);
    if ((byte & 0xC0) != 0x80) return std::nullopt;
    code = (code << 6) | (byte & 0x3F);
  }
  static constexpr char32_t SMALLEST[] = {0, 0, 0x80, 0x800, 0x10000};
  if (code < SMALLEST[size]) return std::nullopt;  // overlong
  if (code >= 0xD800 && code <= 0xDFFF) return std::nullopt;
  if (code > 0x10FFFF) return std::nullopt;
  return code;
}

// True when `bytes` (1 to 3 of them) can be continued into a well-formed
// character. Every range a continuation byte must fall in holds 0x80 or
// 0xBF, so trying those two for each missing byte is enough.
inline bool starts_a_character(std::string_view bytes) {
  for (std::size_t size = bytes.size(); size <= 4; ++size) {
    const std::size_t missing = size - bytes.size();
    for (unsigned pick = 0; pick < (1u << missing); ++pick) {
      std::string whole(bytes);
      for (std::size_t i = 0; i < missing; ++i) whole += (pick >> i & 1) ? '\xBF' : '\x80';
      if (decode_one(whole)) return true;
    }
  }
  return false;
}

struct Piece {
  std::size_t size;
  bool well_formed;
};

// The well-formed character `text` starts with, or the longest start of one
// (at least one byte).
inline Piece next_piece(std::string_view text) {
  for (std::size_t size = 1; size <= 4 && size <= text.size(); ++size) {
    if (decode_one(text.substr(0, size))) return {size, true};
  }
  std::size_t size = 1;
  while (size < 3 && size < text.size() && starts_a_character(text.substr(0, size + 1))) ++size;
  return {size, false};
}

inline bool valid_utf8(std::string_view text) {
  while (!text.empty()) {
    const Piece piece = next_piece(text);
    if (!piece.well_formed) return false;
    text.remove_prefix(piece.size);
  }
  return true;
}

inline void append_utf8(std::string& out, char32_t code) {
  if (code < 0x80) {
    out += static_cast<char>(code);
  } else if (code < 0x800) {
    out += static_cast<char>(0xC0 | (code >> 6));
    out += static_cast<char>(0x80 | (code & 0x3F));
  } else if (code < 0x10000) {
    out += static_cast<char>(0xE0 | (code >> 12));
    out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (code >> 18));
    out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code & 0x3F));
  }
}

}  // namespace quorbel::fuzz
