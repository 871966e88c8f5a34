// /replstart/: forward, menu key for emulators, start of the companion.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <fstream>
#include <map>
#include <sstream>

#include "agent_fixture.hpp"
#include "banner.hpp"
#include "tooling/commands/shell_quote.hpp"

namespace quorbel::testing {
namespace {

using Call = std::vector<std::string>;

Call forward(const std::string& serial) {
  return {"-s", serial, "forward", "tcp:8001", "tcp:8001"};
}
Call menu_key(const std::string& serial) {
  return {"-s", serial, "shell", "input", "keyevent", "82"};
}
Call start_companion(const std::string& serial) {
  return {"-s",
          serial,
          "shell",
          "am",
          "start",
          "-a",
          "android.intent.action.VIEW",
          "-n",
          "org.quorbel.companion/.Screen1",
          "--ez",
          "rundirect",
          "true"};
}

class Companion : public ::testing::Test {
 protected:
  PortLock port;
};

TEST_F(Companion, CommandsRunInOrderEachAfterTheOneBefore) {
  struct Case {
    std::string serial;
    std::vector<Call> calls;
  };
  const Case cases[] = {
      {"emulator-5554",
       {forward("emulator-5554"), menu_key("emulator-5554"), start_companion("emulator-5554")}},
      {"R58M123ABC", {forward("R58M123ABC"), start_companion("R58M123ABC")}},
      {"emulatorX", {forward("emulatorX"), menu_key("emulatorX"), start_companion("emulatorX")}},
      {"Emulator-1", {forward("Emulator-1"), start_companion("Emulator-1")}},
      {"emulato", {forward("emulato"), start_companion("emulato")}},
  };
  for (const auto& c : cases) {
    ToolsFolder tools;
    tools.fake_adb("exit 0\n");
    Agent agent(tools);
    const HttpReply reply = get("/replstart/" + url_encode(c.serial));
    EXPECT_EQ(reply.status, 200) << c.serial;
    EXPECT_TRUE(reply.body.empty()) << c.serial;
    EXPECT_EQ(reply.header("access-control-allow-origin"), "*") << c.serial;
    EXPECT_EQ(reply.header("access-control-allow-headers"), "origin, content-type") << c.serial;
    EXPECT_EQ(tools.calls("adb"), c.calls) << c.serial;
    EXPECT_EQ(after_banner(agent.out_lines()), Lines{"Device = " + c.serial}) << agent.out();
  }
}

// The first failing command ends the sequence; the page cannot read the reply.
TEST_F(Companion, FirstFailureStopsTheSequence) {
  struct Case {
    const char* failing;  // the adb argument that marks the failing call
    int status;
    std::vector<Call> calls;
  };
  const std::string serial = "emulator-5556";
  const Case cases[] = {
      {"forward", 1, {forward(serial)}},
      {"input", 255, {forward(serial), menu_key(serial)}},
      {"am", 2, {forward(serial), menu_key(serial), start_companion(serial)}},
  };
  for (const auto& c : cases) {
    ToolsFolder tools;
    tools.fake_adb(std::string("for arg in \"$@\"; do [ \"$arg\" = ") + c.failing + " ] && exit " +
                   std::to_string(c.status) + "; done\nexit 0\n");
    Agent agent(tools);
    const HttpReply reply = get("/replstart/" + serial);
    EXPECT_EQ(reply.status, 200) << c.failing;
    EXPECT_TRUE(reply.body.empty()) << c.failing;
    EXPECT_FALSE(reply.has("access-control-allow-origin")) << c.failing;
    EXPECT_FALSE(reply.has("access-control-allow-headers")) << c.failing;
    EXPECT_EQ(tools.calls("adb"), c.calls) << c.failing;
    EXPECT_EQ(after_banner(agent.out_lines()),
              (Lines{"Device = " + serial,
                     "Problem starting companion app : status " + std::to_string(c.status)}))
        << agent.out();
  }
}

TEST_F(Companion, SerialLineComesFirstAlsoWhenAdbIsMissing) {
  ToolsFolder tools;
  Agent agent(tools);
  const HttpReply reply = get("/replstart/R58M");
  EXPECT_EQ(reply.status, 200);
  EXPECT_FALSE(reply.has("access-control-allow-origin"));
  EXPECT_EQ(after_banner(agent.out_lines()),
            (Lines{"Device = R58M", "Problem starting companion app : status 127"}))
      << agent.out();
}

// Any page may send any serial: its line on the console shows each control
// byte and each byte that is not UTF-8 as \xHH, on one line, while adb gets
// the serial's bytes as they arrived.
TEST_F(Companion, SerialFromThePageCannotDriveTheConsole) {
  using namespace std::string_literals;
  const struct {
    std::string path;
    std::string serial;  // what the path decodes to
    std::string line;    // the console line, written out by hand
  } cases[] = {
      {"/replstart/%1B%5B2J%1B%5D0%3Bpwned%07", "\x1B[2J\x1B]0;pwned\x07",
       R"(Device = \x1B[2J\x1B]0;pwned\x07)"},
      {"/replstart/X%0AKilled%20adb", "X\nKilled adb", R"(Device = X\x0AKilled adb)"},
      {"/replstart/%0D%0Aok", "\r\nok", R"(Device = \x0D\x0Aok)"},
      {"/replstart/%C2%9B31m",
       "\xC2\x9B"
       "31m",
       R"(Device = \xC2\x9B31m)"},
      {"/replstart/a%7Fb",
       "a\x7F"
       "b",
       R"(Device = a\x7Fb)"},
      {"/replstart/%FF%C0%AF", "\xFF\xC0\xAF", R"(Device = \xFF\xC0\xAF)"},
      {"/replstart/back%5Cslash%09tab", "back\\slash\ttab", "Device = back\\slash\ttab"},
      {"/replstart/%C5%BB%C3%B3%C5%82w", "Żółw", "Device = Żółw"},
  };
  for (const auto& c : cases) {
    ToolsFolder tools;
    tools.fake_adb("exit 0\n");
    Agent agent(tools);
    EXPECT_EQ(get(c.path).status, 200) << c.path;
    EXPECT_EQ(tools.calls("adb"), (std::vector<Call>{forward(c.serial), start_companion(c.serial)}))
        << c.path;
    EXPECT_EQ(after_banner(agent.out_lines()), Lines{c.line}) << c.path << " printed:\n"
                                                              << agent.out();
  }
}

// adb names the device in its complaints on standard error: those lines reach
// the console escaped as the serial line is, and all of them before the
// reply. Wherever the serial appears there it reads as on the serial line,
// its line feed as \x0A: no console line begins with what the page sent,
// while adb's own line feeds still end lines.
TEST_F(Companion, AdbEchoOfTheSerialCannotDriveTheConsole) {
  const struct {
    std::string path;
    std::string said;  // adb's lines on the console, written out by hand
  } cases[] = {
      {"/replstart/R58M123ABC", "adb: error: device 'R58M123ABC' not found\n"},
      {"/replstart/%1B%5B2J", R"(adb: error: device '\x1B[2J' not found)"
                              "\n"},
      {"/replstart/%1B%5D0%3Bx%07X", R"(adb: error: device '\x1B]0;x\x07X' not found)"
                                     "\n"},
      {"/replstart/a%0Db", R"(adb: error: device 'a\x0Db' not found)"
                           "\n"},
      {"/replstart/%C2%9B31m", R"(adb: error: device '\xC2\x9B31m' not found)"
                               "\n"},
      {"/replstart/%FF", R"(adb: error: device '\xFF' not found)"
                         "\n"},
      // Line feeds in the serial: one line still, the page's text within it.
      {"/replstart/X%0Aforged%20line", R"(adb: error: device 'X\x0Aforged line' not found)"
                                       "\n"},
      {"/replstart/%1B%5D0%3Bpwned%07X%0AKilled%20adb",
       R"(adb: error: device '\x1B]0;pwned\x07X\x0AKilled adb' not found)"
       "\n"},
      {"/replstart/a%0D%0AKilled%20adb", R"(adb: error: device 'a\x0D\x0AKilled adb' not found)"
                                         "\n"},
      {"/replstart/%C2%9B2J%0A%C2%85Killed%20emulator",
       R"(adb: error: device '\xC2\x9B2J\x0A\xC2\x85Killed emulator' not found)"
       "\n"},
      {"/replstart/%0AKilled%20adb", R"(adb: error: device '\x0AKilled adb' not found)"
                                     "\n"},
      {"/replstart/x%0A%0A%0Ay%0A", R"(adb: error: device 'x\x0A\x0A\x0Ay\x0A' not found)"
                                    "\n"},
      {"/replstart/%0D%0A", R"(adb: error: device '\x0D\x0A' not found)"
                            "\n"},
  };
  for (const auto& c : cases) {
    ToolsFolder tools;
    // adb's complaint, then a line of its own after it.
    tools.fake_adb(
        "if [ \"$3\" = forward ]; then\n"
        "  printf \"adb: error: device '%s' not found\\n\" \"$2\" >&2\n"
        "  exit 1\n"
        "fi\n"
        "exit 0\n");
    Agent agent(tools);
    const std::size_t before = agent.err().size();
    const HttpReply reply = get(c.path);
    const std::string err = agent.err();
    EXPECT_EQ(reply.status, 200) << c.path;
    EXPECT_EQ(err.substr(before), c.said) << c.path << ": not all there when the reply came";
    EXPECT_EQ(err.find_first_of("\x1B\x07"), std::string::npos) << c.path << ": " << err;
    // The serial's line, escaped, then the failure.
    const Lines printed = after_banner(agent.out_lines()).value_or(Lines{});
    ASSERT_EQ(printed.size(), 2u) << c.path << " printed:\n" << agent.out();
    EXPECT_EQ(printed[1], "Problem starting companion app : status 1") << c.path;
  }
}

// adb may say the serial more than once, in lines of its own and in writes
// that part it anywhere: each time it reads as on the serial line, and each
// of adb's own line feeds ends a line. The serial: ESC ] 0 ; x BEL, CR LF,
// "Killed adb", LF.
TEST_F(Companion, EverySerialAdbSaysStaysInItsLine) {
  const std::string path = "/replstart/%1B%5D0%3Bx%07%0D%0AKilled%20adb%0A";
  const std::string serial = R"(\x1B]0;x\x07\x0D\x0AKilled adb\x0A)";
  const struct {
    const char* what;
    std::string body;  // how the fake adb writes on standard error, the serial as "$2"
    std::string said;
  } cases[] = {
      {"twice in one line", R"(printf '%s and %s\n' "$2" "$2")", serial + " and " + serial + "\n"},
      {"on two lines", R"(printf 'a %s\nb %s\n' "$2" "$2")",
       "a " + serial + "\nb " + serial + "\n"},
      {"at a line's end, CR LF after it", R"(printf 'device %s\r\nnext\r\n' "$2")",
       "device " + serial + "\nnext\n"},
      {"alone, with no line feed of adb's", R"(printf '%s' "$2")", serial + "\n"},
      {"parted at its line feed, the rest later",
       R"(printf 'device \033]0;x\007\r\n'; sleep 0.2; printf 'Killed adb\n. gone\n')",
       "device " + serial + ". gone\n"},
      {"parted before its line feed, the rest later",
       R"(printf 'device \033]0;x'; sleep 0.2; printf '\007\r\nKilled adb\n. gone\n')",
       "device " + serial + ". gone\n"},
  };
  for (const auto& c : cases) {
    ToolsFolder tools;
    tools.fake_adb("if [ \"$3\" = forward ]; then\n  { " + c.body +
                   "; } >&2\n  exit 1\nfi\nexit 0\n");
    Agent agent(tools);
    const std::size_t before = agent.err().size();
    EXPECT_EQ(get(path).status, 200) << c.what;
    EXPECT_EQ(agent.err().substr(before), c.said) << c.what;
  }
}

// adb may leave a process running (its server) that still holds its standard
// error: the request does not wait for it, and what it writes later reaches
// the console escaped, all of it (it is neither blocked nor ended by SIGPIPE).
TEST_F(Companion, WhatAdbLeftRunningIsReadOnWithoutHoldingTheReply) {
  ToolsFolder tools;
  const std::string gate = shell_quote((tools.scratch() / "gate").string());
  const std::string done = shell_quote((tools.scratch() / "done").string());
  const std::string pid_file = shell_quote((tools.scratch() / "left.pid").string());
  // After the gate opens (at most 30 s), 1 MiB in lines of 101 bytes: "server",
  // ESC "[1m", 90 zeros and LF; the mark only when all of it went out.
  tools.fake_adb(
      "if [ \"$3\" = forward ]; then\n"
      "  ( i=0; while [ ! -e " +
      gate +
      " ] && [ $i -lt 3000 ]; do sleep 0.01; i=$((i+1)); done\n"
      "    yes \"$(printf 'server\\033[1m%090d' 0)\" | head -c 1048576 >&2 && touch " +
      done +
      " ) >/dev/null &\n"
      "  echo $! > " +
      pid_file +
      "\n"
      "fi\n"
      "exit 0\n");
  Agent agent(tools);
  const auto began = std::chrono::steady_clock::now();
  const HttpReply reply = get("/replstart/R58M");
  EXPECT_LT(std::chrono::steady_clock::now() - began, 20s) << "the reply waited for the server";
  EXPECT_EQ(reply.status, 200);
  EXPECT_EQ(reply.header("access-control-allow-origin"), "*");
  pid_t left = 0;
  std::ifstream(tools.scratch() / "left.pid") >> left;

  std::ofstream(tools.scratch() / "gate").close();
  EXPECT_TRUE(eventually([&] { return fs::exists(tools.scratch() / "done"); }, 30s))
      << "the process adb left did not get through its writes";
  // 1048576 bytes are 10381 lines of 101 bytes and the first 95 bytes of one
  // more, written when the pipe ends.
  const std::string line = R"(server\x1B[1m)" + std::string(90, '0');
  const std::string last = R"(server\x1B[1m)" + std::string(85, '0');
  EXPECT_TRUE(eventually([&] { return agent.err().find(last + "\n") != std::string::npos; }, 30s));
  if (left > 0) kill(left, SIGKILL);

  const std::string err = agent.err();
  EXPECT_EQ(err.find('\x1B'), std::string::npos) << "a raw ESC reached the console";
  std::map<std::string, int> seen;
  std::istringstream text(err);
  for (std::string each; std::getline(text, each);) ++seen[each];
  EXPECT_EQ(seen, (std::map<std::string, int>{{line, 10381}, {last, 1}}));
}

// A serial with a NUL cannot be handed to adb: the request fails, nothing runs.
TEST_F(Companion, SerialWithNulFailsTheRequest) {
  ToolsFolder tools;
  tools.fake_adb("exit 0\n");
  Agent agent(tools);
  EXPECT_EQ(get("/replstart/ab%00cd").status, 500);
  EXPECT_TRUE(tools.calls("adb").empty());
  EXPECT_TRUE(agent.wait_for_out("Device = ab\\x00cd\n")) << agent.out();
  EXPECT_EQ(get("/ping/").status, 200);
}

}  // namespace
}  // namespace quorbel::testing
