/*
 * Pins the exact text that json_string writes and the fields of the replies built for the page.
 * Two tables feed json_string well-formed text and then broken UTF-8, comparing whole results with
 * their surrounding quotes. The last tests build replies, where a member's value goes through the
 * same escaping and the cross-origin flag tells the two empty replies apart.
 */
#include "service/base/json.hpp"

#include <gtest/gtest.h>

#include "expected.hpp"
#include "service/base/reply.hpp"

namespace quorbel {
namespace {

TEST(JsonString, EscapesWhatJsonRequiresAndPassesTheRest) {
  using namespace std::string_literals;
  // DEL and U+0080 to U+009F are escaped too, though JSON allows them raw; U+00A0 is the first to
  // pass again. The edges row holds U+D7FF and U+E000, on either side of the surrogates, and
  // U+10FFFF, the last code point. The s suffix keeps the text after a NUL, where a plain literal
  // would be cut.
  const std::pair<std::string, std::string> cases[] = {
      {"", R"("")"},
      {"emulator-5554", R"("emulator-5554")"},
      {R"(say "hi")", R"("say \"hi\"")"},
      {R"(back\slash)", R"("back\\slash")"},
      {"line\nbreak\r\ttab", R"("line\nbreak\r\ttab")"},
      {"\x01\x1f\x7f"s, R"("\u0001\u001f\u007f")"},
      {"nul\0byte"s, R"("nul\u0000byte")"},
      {"\b\f"s, R"("\u0008\u000c")"},
      {"Ünïcödé serial Ж 数字 😀", R"("Ünïcödé serial Ж 数字 😀")"},
      {"/ and '", R"("/ and '")"},
      {"C1 \xC2\x80\xC2\x9B\xC2\x9F", R"("C1 \u0080\u009b\u009f")"},
      {"no-break\xC2\xA0space", "\"no-break\xC2\xA0space\""},
      {"edges \xED\x9F\xBF\xEE\x80\x80\xF4\x8F\xBF\xBF",
       "\"edges \xED\x9F\xBF\xEE\x80\x80\xF4\x8F\xBF\xBF\""},
  };
  for (const auto& [text, json] : cases) {
    EXPECT_EQ(json_string(text), json) << "text of " << text.size() << " bytes: " << text;
  }
}

// Each maximal subpart of a broken character (the longest start of a
// well-formed sequence, or else one byte) becomes one U+FFFD.
TEST(JsonString, BrokenUtf8BecomesOneReplacementPerMaximalSubpart) {
  const std::string R = "\xEF\xBF\xBD";  // U+FFFD
  // After a break, reading resumes at the byte that did not fit. In F1 80 80 E1 80 C2 62, E1 cuts
  // the first sequence short, C2 the second and 62 the third: three replacements, then "b". ED may
  // be followed only by 80 to 9F, so ED A0 80 gives three. Were the breaking byte swallowed, a
  // quote after C3 would be lost instead of escaped.
  const struct {
    const char* what;
    std::string text;
    std::string json;
  } cases[] = {
      {"lone bytes", "\xff\x80 raw high bytes", '"' + R + R + " raw high bytes\""},
      {"the Unicode standard's example", "\x61\xF1\x80\x80\xE1\x80\xC2\x62\x80\x63\x80\xBF\x64",
       "\"a" + R + R + R + "b" + R + "c" + R + R + "d\""},
      {"lone continuation byte", "a\xBFz", "\"a" + R + "z\""},
      {"truncated three-byte", "\xE2\x82z", '"' + R + "z\""},
      {"truncated four-byte at the end", "ok\xF0\x9F\x98", "\"ok" + R + '"'},
      {"lead then a new character", "\xE2\xC3\xA9", '"' + R + "\xC3\xA9\""},
      {"overlong two-byte", "\xC0\xAF", '"' + R + R + '"'},
      {"overlong three-byte", "\xE0\x80\xAF", '"' + R + R + R + '"'},
      {"overlong four-byte", "\xF0\x8F\xBF\xBF", '"' + R + R + R + R + '"'},
      {"surrogate", "\xED\xA0\x80", '"' + R + R + R + '"'},
      {"above U+10FFFF", "\xF4\x90\x80\x80", '"' + R + R + R + R + '"'},
      {"F5 to FF", "\xF5\xF8\xFE\xFF", '"' + R + R + R + R + '"'},
      {"a quote after a broken lead stays a quote", "\xC3\"", '"' + R + "\\\"\""},
      {"a control after a broken lead is escaped", "\xE2\x82\n", '"' + R + "\\n\""},
  };
  for (const auto& c : cases) EXPECT_EQ(json_string(c.text), c.json) << c.what;
}

TEST(JsonReply, MembersInTheOrderGivenWithTheHeaderPair) {
  // The expected body holds the version as it is, so the comparison needs a version without
  // characters that JSON escapes.
  const std::string version(testing::AGENT_VERSION);
  const Reply reply = json_reply({{"status", "OK"}, {"device", "a\"b"}, {"version", version}});
  EXPECT_EQ(reply.status, 200u);
  EXPECT_TRUE(reply.cross_origin);
  EXPECT_EQ(reply.content_type, "application/json");
  EXPECT_EQ(reply.body, R"({"status": "OK", "device": "a\"b", "version": ")" + version + R"("})");
}

TEST(EmptyReply, WithAndWithoutTheHeaderPair) {
  const Reply with = empty_reply();
  EXPECT_EQ(with.status, 200u);
  EXPECT_TRUE(with.cross_origin);
  EXPECT_TRUE(with.body.empty());
  EXPECT_TRUE(with.content_type.empty());
  const Reply without = empty_reply_without_cross_origin();
  EXPECT_EQ(without.status, 200u);
  EXPECT_FALSE(without.cross_origin);
  EXPECT_TRUE(without.body.empty());
}

}  // namespace
}  // namespace quorbel
