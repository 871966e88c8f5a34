#include "service/base/console.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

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

using namespace std::chrono_literals;

bool within(std::chrono::milliseconds limit, bool (*check)()) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!check()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(5ms);
  }
  return true;
}

// Standard output is a pipe that is full until the test reads it: a line
// waits for room, and the console counts as held only while it waits. No
// check runs while standard output is the pipe, which the test's own report
// would fill.
TEST(ConsoleHeld, WhileALineWaitsAndNoLonger) {
  int ends[2];
  ASSERT_EQ(pipe2(ends, O_CLOEXEC), 0);
  // Full: the test's own pipe, so O_NONBLOCK on it concerns no one else.
  ASSERT_EQ(fcntl(ends[1], F_SETFL, O_NONBLOCK), 0);
  const std::string block(4096, '.');
  while (write(ends[1], block.data(), block.size()) > 0) {
  }
  ASSERT_EQ(fcntl(ends[1], F_SETFL, 0), 0);
  std::fflush(stdout);
  const int saved_output = dup(STDOUT_FILENO);
  ASSERT_GE(saved_output, 0);
  ASSERT_EQ(dup2(ends[1], STDOUT_FILENO), STDOUT_FILENO);
  close(ends[1]);

  const bool held_before = console_held(0ms);
  const std::string line = "a line that waits for room";
  std::thread printer([line] { say(line); });
  const bool held_while_waiting = within(10s, [] { return console_held(50ms); });
  const bool held_for_an_hour = console_held(1h);
  // Make room: read until the line has come, or nothing comes for a while.
  std::string taken;
  pollfd readable{ends[0], POLLIN, 0};
  char buffer[65536];
  while (taken.find(line + "\n") == std::string::npos && poll(&readable, 1, 10'000) > 0) {
    const ssize_t got = read(ends[0], buffer, sizeof buffer);
    if (got <= 0) break;
    taken.append(buffer, static_cast<std::size_t>(got));
  }
  const bool line_came = taken.ends_with(line + "\n");
  if (line_came) printer.join();
  const bool held_after = console_held(0ms);

  dup2(saved_output, STDOUT_FILENO);
  close(saved_output);
  close(ends[0]);
  if (!line_came) printer.detach();
  EXPECT_FALSE(held_before);
  EXPECT_TRUE(held_while_waiting);
  EXPECT_FALSE(held_for_an_hour);
  ASSERT_TRUE(line_came) << "the line did not come whole once there was room";
  EXPECT_FALSE(held_after);
}

// Standard output is a pipe whose open file another program made
// non-blocking, and its reader is slow at first: it reads nothing until the
// pipe is full. Every line still arrives whole and in order, lines longer
// than the pipe holds too.
TEST(ConsoleLines, ArriveWholeThroughANonBlockingPipe) {
  int ends[2];
  ASSERT_EQ(pipe2(ends, O_CLOEXEC), 0);
  ASSERT_GT(fcntl(ends[1], F_SETPIPE_SZ, 4096), 0);
  ASSERT_EQ(fcntl(ends[1], F_SETFL, O_NONBLOCK), 0);
  std::vector<std::string> lines;
  std::string expected;
  for (int i = 0; i < 60; ++i) {
    lines.push_back("line " + std::to_string(i) + " " +
                    std::string(static_cast<std::size_t>(100 + i * 397 % 9000),
                                static_cast<char>('a' + i % 26)));
    expected += lines.back() + "\n";
  }
  std::fflush(stdout);
  const int saved_output = dup(STDOUT_FILENO);
  ASSERT_GE(saved_output, 0);
  ASSERT_EQ(dup2(ends[1], STDOUT_FILENO), STDOUT_FILENO);
  close(ends[1]);

  std::atomic<bool> printed{false};
  std::thread printer([&] {
    for (const auto& line : lines) say(line);
    printed = true;
  });
  // Slow at first: nothing is read until a line waits for room or all was said.
  const auto deadline = std::chrono::steady_clock::now() + 20s;
  while (!printed && !console_held(50ms) && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(1ms);
  }
  // Then everything, until all was said and nothing more comes.
  std::string taken;
  char buffer[65536];
  pollfd readable{ends[0], POLLIN, 0};
  while (taken.size() < expected.size() && poll(&readable, 1, printed ? 1000 : 20'000) > 0) {
    const ssize_t got = read(ends[0], buffer, sizeof buffer);
    if (got <= 0) break;
    taken.append(buffer, static_cast<std::size_t>(got));
  }
  // The last line read may be a moment ahead of the printer's return.
  while (!printed && taken.size() == expected.size() &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(1ms);
  }
  const bool said_all = printed.load();
  if (said_all) printer.join();

  dup2(saved_output, STDOUT_FILENO);
  close(saved_output);
  close(ends[0]);
  if (!said_all) printer.detach();
  ASSERT_TRUE(said_all) << "the lines were not all said";
  EXPECT_EQ(taken.size(), expected.size());
  EXPECT_TRUE(taken == expected) << "lines did not arrive whole";
}

}  // namespace
}  // namespace quorbel
