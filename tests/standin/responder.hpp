// What the stand-in's shell answers: every command succeeds with no output,
// except `getprop sys.boot_completed` (an empty line until the boot delay
// has passed, then "1") and the commands that match a chosen exit rule.
#pragma once

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

namespace quorbel::standin {

// Commands matching the glob pattern (fnmatch, against the whole command
// text) end with the status and print nothing.
struct ExitRule {
  std::string pattern;
  int status = 0;
  bool operator==(const ExitRule&) const = default;
};

struct ShellAnswer {
  std::string out;
  int status = 0;
  bool operator==(const ShellAnswer&) const = default;
};

class Responder {
 public:
  Responder(std::vector<ExitRule> rules, std::chrono::milliseconds boot_delay)
      : rules_(std::move(rules)), boot_delay_(boot_delay) {}
  // The first matching rule wins.
  ShellAnswer answer(std::string_view command, std::chrono::milliseconds since_start) const;

 private:
  std::vector<ExitRule> rules_;
  std::chrono::milliseconds boot_delay_;
};

}  // namespace quorbel::standin
