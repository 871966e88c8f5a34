// json_string on any bytes. The literal is well-formed UTF-8 and one JSON
// string as a strict reader takes it: quotes around, no raw control
// character, only the escapes JSON has, surrogate escapes in pairs. The
// writer also leaves no raw DEL or C1 control. What the reader gets back is
// the input with each maximal subpart of a broken character, as an
// independent UTF-8 reader (utf8_oracle.hpp) finds them, replaced by one
// U+FFFD: well-formed input comes back unchanged.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "check.hpp"
#include "service/base/json.hpp"
#include "utf8_oracle.hpp"

namespace {

using namespace quorbel::fuzz;

std::optional<char32_t> hex4(std::string_view text) {
  if (text.size() < 4) return std::nullopt;
  char32_t value = 0;
  for (const char c : text.substr(0, 4)) {
    int digit = -1;
    if (c >= '0' && c <= '9') digit = c - '0';
    if (c >= 'a' && c <= 'f') digit = c - 'a' + 10;
    if (c >= 'A' && c <= 'F') digit = c - 'A' + 10;
    if (digit < 0) return std::nullopt;
    value = value * 16 + static_cast<char32_t>(digit);
  }
  return value;
}

// The text a JSON string literal stands for, as UTF-8; none when `literal`
// is not exactly one string literal. Raw bytes are taken as they are (the
// caller checks the whole literal is UTF-8).
std::optional<std::string> read_string(std::string_view literal) {
  if (literal.size() < 2 || literal.front() != '"' || literal.back() != '"') return std::nullopt;
  const std::string_view body = literal.substr(1, literal.size() - 2);
  std::string out;
  std::size_t i = 0;
  while (i < body.size()) {
    const auto byte = static_cast<unsigned char>(body[i]);
    if (byte == '"' || byte < 0x20) return std::nullopt;  // an early end, a raw control
    if (byte != '\\') {
      out += body[i++];
      continue;
    }
    if (i + 1 >= body.size()) return std::nullopt;
    const char kind = body[i + 1];
    i += 2;
    switch (kind) {
      case '"':
      case '\\':
      case '/':
        out += kind;
        continue;
      case 'b':
        out += '\b';
        continue;
      case 'f':
        out += '\f';
        continue;
      case 'n':
        out += '\n';
        continue;
      case 'r':
        out += '\r';
        continue;
      case 't':
        out += '\t';
        continue;
      case 'u':
        break;
      default:
        return std::nullopt;
    }
    auto code = hex4(body.substr(i));
    if (!code) return std::nullopt;
    i += 4;
    if (*code >= 0xDC00 && *code <= 0xDFFF) return std::nullopt;  // a low half alone
    if (*code >= 0xD800 && *code <= 0xDBFF) {
      if (body.substr(i, 2) != "\\u") return std::nullopt;
      const auto low = hex4(body.substr(i + 2));
      if (!low || *low < 0xDC00 || *low > 0xDFFF) return std::nullopt;
      i += 6;
      *code = 0x10000 + ((*code - 0xD800) << 10) + (*low - 0xDC00);
    }
    append_utf8(out, *code);
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::string literal = quorbel::json_string(input);

  require(valid_utf8(literal), "the literal is not well-formed UTF-8");
  const auto text = read_string(literal);
  require(text.has_value(), "the literal is not one strict JSON string");
  for (std::string_view rest = literal; !rest.empty();) {
    const Piece piece = next_piece(rest);
    const char32_t code = *decode_one(rest.substr(0, piece.size));
    require(code < 0x7F || code > 0x9F, "the literal holds a raw DEL or C1 control");
    rest.remove_prefix(piece.size);
  }

  std::string expected;
  for (std::string_view rest = input; !rest.empty();) {
    const Piece piece = next_piece(rest);
    expected += piece.well_formed ? rest.substr(0, piece.size) : "\xEF\xBF\xBD";
    rest.remove_prefix(piece.size);
  }
  require(*text == expected, "the string reads back as other than the repaired input");
  if (valid_utf8(input)) require(*text == input, "well-formed input did not come back unchanged");
  return 0;
}
