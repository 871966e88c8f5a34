// The stand-in shell's answers.
#include "responder.hpp"

#include <gtest/gtest.h>

namespace quorbel::standin {
namespace {

using namespace std::chrono_literals;

// Each row gives a command, the time since start and the whole answer, so output and status are
// checked together.
TEST(Responder, AnswersByRuleThenBootStateThenSuccess) {
  const Responder responder({{"am start *", 3}, {"input keyevent 8?", 255}, {"*fail*", 1}}, 500ms);
  struct Case {
    const char* command;
    std::chrono::milliseconds since_start;
    ShellAnswer expected;
  };
  // 499 and 500 ms lie on either side of the boot delay, which counts as passed once it is exactly
  // reached. "am startservice x" escapes the pattern "am start *", which needs a blank after
  // start, and 820 escapes "8?", where ? stands for exactly one character.
  const Case cases[] = {
      {"getprop sys.boot_completed", 0ms, {"\n", 0}},
      {"getprop sys.boot_completed", 499ms, {"\n", 0}},
      {"getprop sys.boot_completed", 500ms, {"1\n", 0}},
      {"getprop  sys.boot_completed ", 600ms, {"1\n", 0}},
      {"getprop sys.boot_completed_not", 600ms, {"", 0}},
      {"getprop", 600ms, {"", 0}},
      {"am start -a android.intent.action.VIEW -n org.quorbel.companion/.Screen1", 0ms, {"", 3}},
      {"am startservice x", 0ms, {"", 0}},
      {"input keyevent 82", 0ms, {"", 255}},
      {"input keyevent 820", 0ms, {"", 0}},
      {"please fail", 0ms, {"", 1}},
      {"", 0ms, {"", 0}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(responder.answer(c.command, c.since_start), c.expected)
        << c.command << " at " << c.since_start.count() << " ms";
  }
}

// The getprop command fits both patterns and has a built-in answer as well, so status 7 shows that
// the first rule beats both. Only the second pattern fits ls.
TEST(Responder, FirstMatchingRuleWins) {
  const Responder responder({{"getprop *", 7}, {"*", 9}}, 0ms);
  EXPECT_EQ(responder.answer("getprop sys.boot_completed", 1s), (ShellAnswer{"", 7}));
  EXPECT_EQ(responder.answer("ls", 1s), (ShellAnswer{"", 9}));
}

TEST(Responder, PackageLookUpAnswersBothWays) {
  const Responder responder({}, 0ms, {{"org.quorbel.companion", "2.65"}});
  const ShellAnswer installed = responder.answer("dumpsys package org.quorbel.companion", 1s);
  EXPECT_EQ(installed.status, 0);
  // Including the newline and the indent pins the place of these lines in the output, while the
  // rest of the text stays free to change.
  EXPECT_NE(installed.out.find("\n  Package [org.quorbel.companion] ("), std::string::npos)
      << installed.out;
  EXPECT_NE(installed.out.find("\n    versionName=2.65\n"), std::string::npos) << installed.out;
  // A prefix of the installed name, a longer name and an unrelated one: only the exact name may be
  // found.
  for (const char* other : {"org.quorbel", "org.quorbel.companion.x", "org.other"}) {
    const ShellAnswer missing = responder.answer(std::string("dumpsys package ") + other, 1s);
    EXPECT_EQ(missing, (ShellAnswer{std::string("Unable to find package: ") + other + "\n", 0}))
        << other;
  }
  // Leaves out the third argument to check the constructor's default, an empty map.
  EXPECT_EQ(Responder({}, 0ms).answer("dumpsys package org.quorbel.companion", 1s).out,
            "Unable to find package: org.quorbel.companion\n")
      << "no package is installed unless chosen";
}

}  // namespace
}  // namespace quorbel::standin
