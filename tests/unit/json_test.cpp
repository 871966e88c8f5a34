#include "service/json.hpp"

#include <gtest/gtest.h>

#include "service/reply.hpp"

namespace quorbel {
namespace {

TEST(JsonString, EscapesWhatJsonRequiresAndPassesTheRest) {
  using namespace std::string_literals;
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
      {"\xff\x80 raw high bytes"s, "\"\xff\x80 raw high bytes\""s},
      {"/ and '", R"("/ and '")"},
  };
  for (const auto& [text, json] : cases) {
    EXPECT_EQ(json_string(text), json) << "text of " << text.size() << " bytes: " << text;
  }
}

TEST(JsonReply, MembersInTheOrderGivenWithTheHeaderPair) {
  const Reply reply = json_reply({{"status", "OK"}, {"device", "a\"b"}, {"version", "26.255.0"}});
  EXPECT_EQ(reply.status, 200u);
  EXPECT_TRUE(reply.cross_origin);
  EXPECT_EQ(reply.content_type, "application/json");
  EXPECT_EQ(reply.body, R"({"status": "OK", "device": "a\"b", "version": "26.255.0"})");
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
