// find_ready_device on any bytes, for USB devices and for emulators: no crash,
// no read past the input, a decode error only where the input is not UTF-8,
// and a serial found always stands at the start of a device line after the
// header, followed by white space and "device". For input of ASCII only the
// whole answer is worked out again here and must agree.
#include "tooling/adb/device_list.hpp"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "check.hpp"

namespace {

using quorbel::fuzz::require;

// The lines after the header: a line ends at "\n", at "\r\n" or at a lone "\r".
std::vector<std::string_view> lines_after_header(std::string_view text) {
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\n' && text[i] != '\r') continue;
    lines.push_back(text.substr(start, i - start));
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
    start = i + 1;
  }
  lines.push_back(text.substr(start));
  lines.erase(lines.begin());
  return lines;
}

// The length of the Unicode White_Space character written in UTF-8 at `pos`, or 0.
std::size_t white_space_at(std::string_view text, std::size_t pos) {
  static const std::string_view WIDE[] = {
      "\xC2\x85",     "\xC2\xA0",     "\xE1\x9A\x80", "\xE2\x80\x80", "\xE2\x80\x81",
      "\xE2\x80\x82", "\xE2\x80\x83", "\xE2\x80\x84", "\xE2\x80\x85", "\xE2\x80\x86",
      "\xE2\x80\x87", "\xE2\x80\x88", "\xE2\x80\x89", "\xE2\x80\x8A", "\xE2\x80\xA8",
      "\xE2\x80\xA9", "\xE2\x80\xAF", "\xE2\x81\x9F", "\xE3\x80\x80",
  };
  const unsigned char c = static_cast<unsigned char>(text[pos]);
  if ((c >= '\t' && c <= '\r') || c == ' ') return 1;
  for (const auto wide : WIDE) {
    if (text.substr(pos).starts_with(wide)) return wide.size();
  }
  return 0;
}

// Strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
bool valid_utf8(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    const unsigned char lead = static_cast<unsigned char>(text[i]);
    std::size_t length = 0;
    std::uint32_t code = 0;
    if (lead < 0x80) {
      ++i;
      continue;
    } else if (lead >= 0xC2 && lead <= 0xDF) {
      length = 2, code = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      length = 3, code = lead & 0x0F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      length = 4, code = lead & 0x07;
    } else {
      return false;
    }
    if (text.size() - i < length) return false;
    for (std::size_t k = 1; k < length; ++k) {
      const unsigned char next = static_cast<unsigned char>(text[i + k]);
      if ((next & 0xC0) != 0x80) return false;
      code = (code << 6) | (next & 0x3F);
    }
    if (length == 3 && (code < 0x800 || (code >= 0xD800 && code <= 0xDFFF))) return false;
    if (length == 4 && (code < 0x10000 || code > 0x10FFFF)) return false;
    i += length;
  }
  return true;
}

bool ascii_only(std::string_view text) {
  for (const char c : text) {
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  }
  return true;
}

bool ascii_digit(char c) {
  return c >= '0' && c <= '9';
}

bool ascii_word(char c) {
  return ascii_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
}

// "emulator-" and decimal digits (ASCII ones; others may follow in UTF-8).
bool emulator_form(std::string_view serial) {
  if (!serial.starts_with("emulator-") || serial.size() == 9) return false;
  for (const char c : serial.substr(9)) {
    if (static_cast<unsigned char>(c) < 0x80 && !ascii_digit(c)) return false;
  }
  return true;
}

// No ASCII byte but letters, digits and "_" (others may be letters or digits in UTF-8).
bool usb_form(std::string_view serial) {
  if (serial.empty()) return false;
  for (const char c : serial) {
    if (static_cast<unsigned char>(c) < 0x80 && !ascii_word(c)) return false;
  }
  return true;
}

// The answer for ASCII input: the serial runs to the first blank, and the
// rest of the line is blanks, then "device".
std::optional<std::string> ascii_answer(std::string_view text, bool emulator) {
  for (const auto line : lines_after_header(text)) {
    std::size_t blank = 0;
    while (blank < line.size() && white_space_at(line, blank) == 0) ++blank;
    if (blank == 0 || blank == line.size()) continue;
    std::size_t state = blank;
    while (state < line.size() && white_space_at(line, state) != 0) ++state;
    if (line.substr(state) != "device") continue;
    const std::string_view serial = line.substr(0, blank);
    if (emulator ? emulator_form(serial) : usb_form(serial)) {
      return std::string(serial);
    }
  }
  return std::nullopt;
}

// `line` is `serial`, at least one white-space character, then "device".
bool names_ready_device(std::string_view line, std::string_view serial) {
  if (!line.starts_with(serial)) return false;
  std::string_view rest = line.substr(serial.size());
  std::size_t skipped = 0;
  while (!rest.empty()) {
    const std::size_t width = white_space_at(rest, 0);
    if (width == 0) break;
    rest.remove_prefix(width);
    ++skipped;
  }
  return skipped > 0 && rest == "device";
}

bool holds_white_space(std::string_view serial) {
  for (std::size_t i = 0; i < serial.size(); ++i) {
    if (white_space_at(serial, i) != 0) return true;
  }
  return false;
}

void check(std::string_view text, bool emulator) {
  std::optional<std::string> found;
  try {
    found = quorbel::find_ready_device(text, emulator);
  } catch (const quorbel::DeviceListDecodeError&) {
    require(!valid_utf8(text), "a decode error for input that is valid UTF-8");
    return;
  }
  if (ascii_only(text)) {
    require(found == ascii_answer(text, emulator), "the answer for ASCII input differs");
  }
  if (!found) return;
  const std::string& serial = *found;
  require(emulator ? emulator_form(serial) : usb_form(serial), "a serial of the wrong form");
  require(!holds_white_space(serial), "a serial holding white space");
  bool on_a_line = false;
  for (const auto line : lines_after_header(text)) on_a_line |= names_ready_device(line, serial);
  require(on_a_line, "a serial that starts no ready device line after the header");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  check(text, false);
  check(text, true);
  return 0;
}
