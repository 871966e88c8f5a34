/*
 * Checks how a text becomes one shell word and how the adb and emulator command lines are put
 * together from such words. The first test compares quoted words with expected strings; the second
 * runs a real shell and compares what comes back, so the quoting is judged by its effect too. The
 * last test pins whole command lines, in which the tool path and the serial are quoted.
 */
#include "tooling/commands/shell_quote.hpp"

#include <gtest/gtest.h>

#include "tooling/commands/commands.hpp"
#include "tooling/commands/runner.hpp"

namespace quorbel {
namespace {

using namespace std::string_literals;

// Within single quotes the shell leaves every character as it is except the quote, which ends
// them: it's has to become 'it', an escaped quote and 's', side by side as one word.
TEST(ShellQuote, SingleQuotesWithEachQuoteClosedEscapedAndReopened) {
  const std::pair<std::string, std::string> cases[] = {
      {"", "''"},
      {"abc", "'abc'"},
      {"it's", R"('it'\''s')"},
      {"'", R"(''\''')"},
      {"$(rm -rf /) `id` \"x\" \\n", R"('$(rm -rf /) `id` "x" \n')"},
      {"a b\tc\nd", "'a b\tc\nd'"},
  };
  for (const auto& [text, word] : cases) {
    EXPECT_EQ(shell_quote(text), word) << "text " << text;
  }
}

// The shell itself turns each quoted word back into exactly the text.
TEST(ShellQuote, TheShellReadsBackTheSameBytes) {
  std::string every_byte;
  // NUL is left out because a command string ends at it, so the loop covers 1 to 255.
  for (int b = 1; b < 256; ++b) every_byte += static_cast<char>(b);
  const std::string texts[] = {
      "",
      "'",
      "''",
      "'\\''",
      "\"",
      "$HOME",
      "$(echo pwned)",
      "`echo pwned`",
      "a;b|c&&d",
      "*",
      "-rf",
      "~root",
      "line\nbreak",
      "trailing\n\n",
      "Ünï 数字",
      every_byte,
      std::string(3000, 'x') + "'" + std::string(3000, '$'),
  };
  for (const auto& text : texts) {
    // printf %s adds no newline, so the two newlines of the trailing case must come back as they
    // are.
    const std::string read_back = runcheck("printf %s " + shell_quote(text));
    EXPECT_EQ(read_back, text) << "text " << ::testing::PrintToString(text);
  }
}

TEST(CommandLines, EachCommandWrittenOnceWithQuotedToolAndSerial) {
  // The blank in the folder would split the path in two without quotes.
  const ToolPaths tools = tool_paths("/opt/q tools");
  const std::string adb = "exec '/opt/q tools/from-Android-SDK/platform-tools/adb'";
  EXPECT_EQ(commands::list_devices(tools), adb + " devices");
  EXPECT_EQ(commands::forward_port(tools, "emulator-5554"),
            adb + " -s 'emulator-5554' forward tcp:8001 tcp:8001");
  EXPECT_EQ(commands::press_menu_key(tools, "it's"),
            adb + R"( -s 'it'\''s' shell input keyevent 82)");
  EXPECT_EQ(commands::start_companion(tools, "ABC"),
            adb +
                " -s 'ABC' shell am start -a android.intent.action.VIEW -n "
                "org.quorbel.companion/.Screen1 --ez rundirect true");
  EXPECT_EQ(commands::kill_adb_server(tools), adb + " kill-server");
  EXPECT_EQ(commands::kill_emulator(tools), "exec '/opt/q tools/kill-emulator'");
  EXPECT_EQ(commands::run_emulator(tools), "exec '/opt/q tools/run-emulator'");
  EXPECT_EQ(commands::reset_emulator(tools), "exec '/opt/q tools/reset-emulator'");
}

}  // namespace
}  // namespace quorbel
