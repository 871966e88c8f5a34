/*
 * Checks how a raw request path is percent-decoded and then matched to an endpoint. The decoder is
 * tested alone first, then through route on the agent's real endpoint table, so a change to that
 * table can break these cases too. What follows the matched endpoint's path comes back decoded as
 * the rest.
 */
#include "service/http/routing.hpp"

#include <gtest/gtest.h>

#include "tooling/endpoints/endpoints.hpp"

namespace quorbel {
namespace {

// A percent sign without two hex digits after it stays as it is, and reading goes on at the very
// next character: "%%41" keeps the first sign and decodes "%41", giving "%A".
TEST(PercentDecode, DecodesPairsOfHexDigitsOnly) {
  using namespace std::string_literals;
  // The NUL case needs the s suffix: a plain literal would end at the NUL and make an empty
  // string.
  const std::pair<std::string, std::string> cases[] = {
      {"plain", "plain"},      {"a%20b", "a b"}, {"%2F%2f", "//"},
      {"%41%4a%4A", "AJJ"},    {"%", "%"},       {"%4", "%4"},
      {"%zz%4g", "%zz%4g"},    {"100%", "100%"}, {"%%41", "%A"},
      {"%00", "\0"s},          {"a+b", "a+b"},   {"%C3%A9", "\xc3\xa9"},
      {"%ff%FE", "\xff\xfe"s},
  };
  for (const auto& [raw, decoded] : cases) {
    EXPECT_EQ(percent_decode(raw), decoded) << "raw path part \"" << raw << "\"";
  }
}

TEST(Route, EachPathReachesAtMostOneHandler) {
  struct Case {
    const char* raw_path;
    const char* endpoint;  // the path of the endpoint it reaches; nullptr: none
    const char* rest;
  };
  // Matching works on the decoded path, so "%2F" can supply the slash that ends "/replstart/". Of
  // these endpoints only that one takes a rest; the others need the exact path, so "/ping/%00"
  // reaches nothing.
  const Case cases[] = {
      {"/ping/", "/ping/", ""},
      {"/ucheck/", "/ucheck/", ""},
      {"/utest/", "/utest/", ""},
      {"/echeck/", "/echeck/", ""},
      {"/start/", "/start/", ""},
      {"/emulatorreset/", "/emulatorreset/", ""},
      {"/reset/", "/reset/", ""},
      {"/replstart/emulator-5554", "/replstart/", "emulator-5554"},
      {"/replstart/", "/replstart/", ""},
      {"/replstart/a/b", "/replstart/", "a/b"},
      {"/replstart/it%27s%20%24(x)", "/replstart/", "it's $(x)"},
      {"/replstart/a%2Fb", "/replstart/", "a/b"},
      {"/replstart%2Femulator-1", "/replstart/", "emulator-1"},
      {"/%70ing/", "/ping/", ""},
      {"/", "/", ""},
      {"/status.json", "/status.json", ""},
      {"/status.js", "/status.js", ""},
      {"/status.css", "/status.css", ""},
      {"/status.json/", nullptr, ""},
      {"/index.html", nullptr, ""},
      {"", nullptr, ""},
      {"/ping", nullptr, ""},
      {"/ping/x", nullptr, ""},
      {"/ping//", nullptr, ""},
      {"//ping/", nullptr, ""},
      {"/PING/", nullptr, ""},
      {"/replstart", nullptr, ""},
      {"/ping/%00", nullptr, ""},
      {"/favicon.ico", nullptr, ""},
  };
  for (const auto& c : cases) {
    const auto found = route(agent_endpoints(), c.raw_path);
    if (c.endpoint == nullptr) {
      EXPECT_FALSE(found.has_value()) << "path \"" << c.raw_path << "\" should reach nothing";
      continue;
    }
    // This must stop the test, because the lines below read through the optional.
    ASSERT_TRUE(found.has_value()) << "path \"" << c.raw_path << "\" reached nothing";
    EXPECT_EQ(found->endpoint->path, c.endpoint) << "path \"" << c.raw_path << "\"";
    EXPECT_EQ(found->rest, c.rest) << "path \"" << c.raw_path << "\"";
  }
}

// The expected value is five bytes long with a NUL second; without the s suffix the comparison
// would be with "a" alone.
TEST(Route, SerialKeepsEveryDecodedByte) {
  using namespace std::string_literals;
  const auto found = route(agent_endpoints(), "/replstart/a%00b%0A%ff");
  ASSERT_TRUE(found.has_value());
  EXPECT_EQ(found->rest, "a\0b\n\xff"s);
}

}  // namespace
}  // namespace quorbel
