/*
 * Works out the console's text protocol without touching a socket. The caller cuts lines from its
 * input buffer with take_line(), passes each to console_answer(), sends the text it gets and
 * carries out the action. No state is kept here: an unfinished line stays in the caller's buffer.
 */
#include "console.hpp"

namespace quorbel::standin {

namespace {

std::string_view trimmed(std::string_view text) {
  const auto first = text.find_first_not_of(" \t");
  if (first == std::string_view::npos) return {};
  const auto last = text.find_last_not_of(" \t");
  return text.substr(first, last - first + 1);
}

}  // namespace

std::string console_greeting() {
  return "Android Console: type 'help' for a list of commands\r\nOK\r\n";
}

ConsoleReply console_answer(std::string_view line, std::string_view avd) {
  // Commands must match whole and in this case: "  kill\t" is kill, while "killall" gets KO.
  const std::string_view command = trimmed(line);
  if (command.empty()) return {};
  if (command == "kill") return {"OK: killing emulator, bye bye\r\n", ConsoleAction::KILL};
  if (command == "quit" || command == "exit") return {"", ConsoleAction::CLOSE};
  if (command == "ping") return {"I am alive!\r\nOK\r\n"};
  if (command == "avd name") return {std::string(avd) + "\r\nOK\r\n"};
  if (command == "help") {
    return {
        "Android console commands:\r\n"
        "    help             print this list\r\n"
        "    ping             check that the emulator is alive\r\n"
        "    avd name         print the AVD's name\r\n"
        "    kill             end the emulator\r\n"
        "    quit|exit        close this console session\r\n"
        "OK\r\n"};
  }
  return {"KO: unknown command, try 'help'\r\n"};
}

std::optional<std::string> take_line(std::string& buffer) {
  const auto end = buffer.find('\n');
  if (end == std::string::npos) return std::nullopt;
  std::string line = buffer.substr(0, end);
  buffer.erase(0, end + 1);
  // One '\r' at most is dropped: "quit\r\n" gives "quit", and a bare "\n" gives an empty line, not
  // nullopt.
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return line;
}

}  // namespace quorbel::standin
