/*
 * Writes JSON text by appending to one string. Input is cut into UTF-8 pieces, and each piece is
 * replaced, escaped or copied; objects are put together from such string literals.
 */
#include "service/base/json.hpp"

#include "service/base/utf8.hpp"

namespace quorbel {

namespace {

void append_u_escape(std::string& out, unsigned char code) {
  static constexpr char HEX[] = "0123456789abcdef";
  out += "\\u00";
  out += HEX[code >> 4];
  out += HEX[code & 0xf];
}

void append_ascii(std::string& out, char c) {
  switch (c) {
    case '"':
      out += "\\\"";
      break;
    case '\\':
      out += "\\\\";
      break;
    case '\n':
      out += "\\n";
      break;
    case '\r':
      out += "\\r";
      break;
    case '\t':
      out += "\\t";
      break;
    default:
      // Where char is signed, bytes from 0x80 up would also be below 0x20; only well-formed
      // single-byte characters, which are ASCII, get here.
      if (c < 0x20 || c == 0x7f) {
        append_u_escape(out, static_cast<unsigned char>(c));
      } else {
        out += c;
      }
  }
}

}  // namespace

std::string json_string(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  out += '"';
  while (!text.empty()) {
    const Utf8Piece piece = utf8_piece(text);
    const std::string_view character = text.substr(0, piece.size);
    text.remove_prefix(piece.size);
    const unsigned char second = character.size() == 2 ? character[1] : 0;
    if (!piece.well_formed) {
      out += REPLACEMENT_CHARACTER;
    } else if (character.size() == 1) {
      append_ascii(out, character[0]);
    } else if (character[0] == '\xC2' && second < 0xA0) {
      append_u_escape(out, second);  // C1: U+0080 to U+009F
    } else {
      out += character;
    }
  }
  out += '"';
  return out;
}

std::string json_object(std::initializer_list<JsonMember> members) {
  std::string out = "{";
  bool first = true;
  for (const auto& [name, value] : members) {
    // An empty list gives {}, and a repeated name is written again.
    if (!first) out += ", ";
    first = false;
    out += json_string(name);
    out += ": ";
    out += json_string(value);
  }
  out += '}';
  return out;
}

}  // namespace quorbel
