// The emulator console's text protocol.
#include "console.hpp"

#include <gtest/gtest.h>

namespace quorbel::standin {
namespace {

// Pins only the opening words and the closing OK, so the text between them may change.
TEST(Console, GreetsThenSaysOk) {
  const std::string greeting = console_greeting();
  EXPECT_TRUE(greeting.starts_with("Android Console: ")) << greeting;
  EXPECT_TRUE(greeting.ends_with("\r\nOK\r\n")) << greeting;
}

TEST(Console, AnswersEachLine) {
  struct Case {
    const char* line;
    ConsoleReply expected;
  };
  // Blanks around a command do not count, and an empty line gets no text at all, not even OK.
  // Neither "killall" nor "kil" may end the emulator.
  const Case cases[] = {
      {"kill", {"OK: killing emulator, bye bye\r\n", ConsoleAction::KILL}},
      {"  kill\t", {"OK: killing emulator, bye bye\r\n", ConsoleAction::KILL}},
      {"quit", {"", ConsoleAction::CLOSE}},
      {"exit", {"", ConsoleAction::CLOSE}},
      {"ping", {"I am alive!\r\nOK\r\n", ConsoleAction::STAY}},
      {"avd name", {"Pixel_API_30\r\nOK\r\n", ConsoleAction::STAY}},
      {"", {"", ConsoleAction::STAY}},
      {"killall", {"KO: unknown command, try 'help'\r\n", ConsoleAction::STAY}},
      {"kil", {"KO: unknown command, try 'help'\r\n", ConsoleAction::STAY}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(console_answer(c.line, "Pixel_API_30"), c.expected) << c.line;
  const ConsoleReply help = console_answer("help", "x");
  EXPECT_EQ(help.action, ConsoleAction::STAY);
  EXPECT_NE(help.text.find("kill"), std::string::npos);
  EXPECT_TRUE(help.text.ends_with("OK\r\n"));
}

// The same buffer goes through the calls, as a session's input does: "par" has no line end yet, so
// it must stay there until "tial\r\n" completes it.
TEST(Console, TakesWholeLinesWithEitherLineEnd) {
  std::string buffer = "kill\nquit\r\npar";
  EXPECT_EQ(take_line(buffer), "kill");
  EXPECT_EQ(take_line(buffer), "quit");
  EXPECT_EQ(take_line(buffer), std::nullopt);
  EXPECT_EQ(buffer, "par");
  buffer += "tial\r\n";
  EXPECT_EQ(take_line(buffer), "partial");
  EXPECT_TRUE(buffer.empty());
  // An empty line is still a line: nullopt here would mean that no line end had come.
  std::string empty_line = "\n";
  EXPECT_EQ(take_line(empty_line), "");
  EXPECT_TRUE(empty_line.empty());
}

}  // namespace
}  // namespace quorbel::standin
