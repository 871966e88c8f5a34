#include "service/console.hpp"

#include <gtest/gtest.h>

#include <string>

namespace quorbel {
namespace {

// Expected texts are written out by hand: a backslash, "x" and two upper-case
// hex digits for each byte that must not reach the terminal as it is.
TEST(ConsoleSafe, ControlsAndBrokenUtf8BecomeHexEscapesTheRestStays) {
  using namespace std::string_literals;
  const struct {
    const char* what;
    std::string value;
    std::string printed;
  } cases[] = {
      {"plain serial", "emulator-5554", "emulator-5554"},
      {"empty", "", ""},
      {"escape sequences", "\x1B[2J\x1B]0;pwned\x07", R"(\x1B[2J\x1B]0;pwned\x07)"},
      {"line feed", "X\nKilled adb", R"(X\x0AKilled adb)"},
      {"carriage return", "a\rb", R"(a\x0Db)"},
      {"NUL", "a\0b"s, R"(a\x00b)"},
      {"C0 ends", "\x01\x1F", R"(\x01\x1F)"},
      {"tab kept", "a\tb", "a\tb"},
      {"DEL", "a\x7F", R"(a\x7F)"},
      {"C1 CSI, both bytes",
       "\xC2\x9B"
       "31m",
       R"(\xC2\x9B31m)"},
      {"C1 first and last", "\xC2\x80\xC2\x9F", R"(\xC2\x80\xC2\x9F)"},
      {"no-break space is no control",
       "a\xC2\xA0"
       "b",
       "a\xC2\xA0"
       "b"},
      {"lone continuation byte",
       "a\x80"
       "b",
       R"(a\x80b)"},
      {"truncated sequence",
       "\xE2\x82"
       "A",
       R"(\xE2\x82A)"},
      {"truncated at the end", "ok\xF0\x9F\x98", R"(ok\xF0\x9F\x98)"},
      {"overlong slash", "\xC0\xAF", R"(\xC0\xAF)"},
      {"overlong three bytes", "\xE0\x80\xAF", R"(\xE0\x80\xAF)"},
      {"surrogate", "\xED\xA0\x80", R"(\xED\xA0\x80)"},
      {"above U+10FFFF", "\xF4\x90\x80\x80", R"(\xF4\x90\x80\x80)"},
      {"F5 to FF", "\xF5\xF8\xFE\xFF", R"(\xF5\xF8\xFE\xFF)"},
      {"Latin-1, not UTF-8", "caf\xE9", R"(caf\xE9)"},
      {"valid letters kept", "Żółw Ж 数字 😀", "Żółw Ж 数字 😀"},
      {"edges of the ranges kept", "\xED\x9F\xBF\xEE\x80\x80\xF4\x8F\xBF\xBF",
       "\xED\x9F\xBF\xEE\x80\x80\xF4\x8F\xBF\xBF"},
      {"backslash kept", R"(C:\dir\x1B)", R"(C:\dir\x1B)"},
      {"backslash before a control", "\\\x1B", R"(\\x1B)"},
  };
  for (const auto& c : cases) EXPECT_EQ(console_safe(c.value), c.printed) << c.what;
}

}  // namespace
}  // namespace quorbel
