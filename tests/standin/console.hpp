// The emulator console: plain text lines on the console port. It greets,
// then answers each line; "kill" ends the emulator.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace quorbel::standin {

enum class ConsoleAction { STAY, CLOSE, KILL };

struct ConsoleReply {
  std::string text;
  ConsoleAction action = ConsoleAction::STAY;
  bool operator==(const ConsoleReply&) const = default;
};

std::string console_greeting();

// The answer to one line (without its line end). `avd` names the AVD.
ConsoleReply console_answer(std::string_view line, std::string_view avd);

// Takes the first whole line off the front of `buffer`, without its "\n" or
// "\r\n"; nothing while no line end has come.
std::optional<std::string> take_line(std::string& buffer);

}  // namespace quorbel::standin
