// shell_quote on any bytes: the word starts and ends with a single quote and
// is made of quoted runs and \' between them only, so that reading it back by
// the shell's rules gives the text again. The first inputs and every 1000th
// after them (those without NUL, which no command line can hold) also go
// through a real /bin/sh, which must print the very same bytes.
#include "tooling/commands/shell_quote.hpp"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "check.hpp"
#include "tooling/commands/runner.hpp"

namespace {

using quorbel::fuzz::require;

// The text a word of '…' runs and \' pairs stands for; none when the word
// holds anything else, such as an unquoted character or an open quote.
std::optional<std::string> read_back(std::string_view word) {
  std::string text;
  std::size_t i = 0;
  while (i < word.size()) {
    if (word[i] == '\'') {
      const std::size_t close = word.find('\'', i + 1);
      if (close == std::string_view::npos) return std::nullopt;
      text.append(word.substr(i + 1, close - i - 1));
      i = close + 1;
    } else if (word.substr(i).starts_with("\\'")) {
      text += '\'';
      i += 2;
    } else {
      return std::nullopt;
    }
  }
  return text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const std::string word = quorbel::shell_quote(text);
  require(word.size() >= 2 && word.front() == '\'' && word.back() == '\'',
          "the word does not start and end with a single quote");
  require(read_back(word) == text, "the word does not read back as the text");

  static unsigned long inputs = 0;
  ++inputs;
  if ((inputs <= 100 || inputs % 1000 == 0) && text.find('\0') == std::string_view::npos) {
    require(quorbel::runcheck("printf %s " + word) == text, "/bin/sh read the word differently");
  }
  return 0;
}
