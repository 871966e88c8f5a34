/*
 * Builds a single-quoted shell word in one pass; empty text gives ''.
 */
#include "tooling/commands/shell_quote.hpp"

namespace quorbel {

std::string shell_quote(std::string_view text) {
  std::string word;
  word.reserve(text.size() + 2);
  word += '\'';
  for (const char c : text) {
    if (c == '\'') {
      // Closes the quoting, adds an escaped quote, reopens: a'b becomes 'a'\''b'.
      word += "'\\''";
    } else {
      word += c;
    }
  }
  word += '\'';
  return word;
}

}  // namespace quorbel
