// console_safe on any bytes. What it prints is well-formed UTF-8 without a
// control character but the tab (no C0 byte, no DEL, no C1 pair). Reading
// each \xHH back as its byte gives what reading the input so gives: the input
// itself when it holds no backslash (a backslash in the input is printed as
// it is, so "\x41" typed in stays "\x41"). And it is exactly the input with
// each byte of a control character or of a broken one written as \xHH, as an
// independent UTF-8 reader (utf8_oracle.hpp) finds them.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "check.hpp"
#include "service/base/console.hpp"
#include "utf8_oracle.hpp"

namespace {

using namespace quorbel::fuzz;

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Each \xHH (either case) as its byte, everything else as it is.
std::string unescaped(std::string_view text) {
  std::string out;
  std::size_t i = 0;
  while (i < text.size()) {
    if (text.substr(i, 2) == "\\x" && i + 3 < text.size() && hex_value(text[i + 2]) >= 0 &&
        hex_value(text[i + 3]) >= 0) {
      out += static_cast<char>(hex_value(text[i + 2]) * 16 + hex_value(text[i + 3]));
      i += 4;
    } else {
      out += text[i++];
    }
  }
  return out;
}

bool control(char32_t code) {
  return (code < 0x20 && code != '\t') || (code >= 0x7F && code <= 0x9F);
}

std::string escaped_bytes(std::string_view bytes) {
  static constexpr char HEX[] = "0123456789ABCDEF";
  std::string out;
  for (const char c : bytes) {
    const auto byte = static_cast<unsigned char>(c);
    out += "\\x";
    out += HEX[byte >> 4];
    out += HEX[byte & 0xF];
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::string printed = quorbel::console_safe(input);

  require(valid_utf8(printed), "the printed text is not well-formed UTF-8");
  for (std::string_view rest = printed; !rest.empty();) {
    const Piece piece = next_piece(rest);
    require(!control(*decode_one(rest.substr(0, piece.size))),
            "the printed text holds a control character other than the tab");
    rest.remove_prefix(piece.size);
  }
  require(unescaped(printed) == unescaped(input),
          "reading \\xHH back does not give what it gives on the input");

  std::string expected;
  for (std::string_view rest = input; !rest.empty();) {
    const Piece piece = next_piece(rest);
    const std::string_view bytes = rest.substr(0, piece.size);
    const bool keep = piece.well_formed && !control(*decode_one(bytes));
    expected += keep ? std::string(bytes) : escaped_bytes(bytes);
    rest.remove_prefix(piece.size);
  }
  require(printed == expected, "a byte was escaped that is fine, or kept that is not");
  return 0;
}
