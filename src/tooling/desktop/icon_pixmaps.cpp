/*
 * Turns the built-in base64 texts into bytes once, on the first lookup, and serves them by name
 * afterwards.
 */
#include "tooling/desktop/icon_pixmaps.hpp"

#include <map>

namespace quorbel::desktop {

namespace {

struct Encoded {
  const char* name;
  int size;
  const char* base64;
};

constexpr Encoded ENCODED[] = {
#include "tooling/desktop/icon_pixmaps.inc"
};

int sextet(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

}  // namespace

std::string from_base64(std::string_view text) {
  while (!text.empty() && text.back() == '=') text.remove_suffix(1);
  std::string bytes;
  unsigned bits = 0;
  int held = 0;
  for (const char c : text) {
    const int value = sextet(c);
    if (value < 0) return {};
    bits = (bits << 6) | static_cast<unsigned>(value);
    held += 6;
    // A byte is due once 8 bits are held. For "TWFu", T is 19 and W is 22: 12 bits are held, the
    // upper 8 give 77 ('M') and 4 stay for the next round.
    if (held >= 8) {
      held -= 8;
      bytes += static_cast<char>((bits >> held) & 0xff);
    }
  }
  return bytes;
}

const std::vector<IconPixmap>& icon_pixmaps(std::string_view name) {
  // Decoded on first use: only an agent that shows its item needs them.
  static const auto* decoded = [] {
    // Never deleted, so references into it stay valid to the process's end. std::less<> lets
    // find() take a string_view without building a string.
    auto* by_name = new std::map<std::string, std::vector<IconPixmap>, std::less<>>;
    for (const Encoded& icon : ENCODED) {
      (*by_name)[icon.name].push_back({icon.size, from_base64(icon.base64)});
    }
    return by_name;
  }();
  static const std::vector<IconPixmap> none;
  const auto found = decoded->find(name);
  return found == decoded->end() ? none : found->second;
}

}  // namespace quorbel::desktop
