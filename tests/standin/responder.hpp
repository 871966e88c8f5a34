// What the stand-in's shell answers: every command succeeds with no output,
// except `getprop sys.boot_completed` (an empty line until the boot delay
// has passed, then "1"), `dumpsys package NAME` (the package with its
// versionName when it is one of the installed packages, else "Unable to find
// package") and the commands that match a chosen exit rule.
#pragma once

#include <chrono>
#include <map>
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
  // `packages`: the installed packages, name -> versionName.
  Responder(std::vector<ExitRule> rules, std::chrono::milliseconds boot_delay,
            std::map<std::string, std::string> packages = {})
      : rules_(std::move(rules)), boot_delay_(boot_delay), packages_(std::move(packages)) {}
  // The first matching rule wins.
  ShellAnswer answer(std::string_view command, std::chrono::milliseconds since_start) const;

 private:
  std::vector<ExitRule> rules_;
  std::chrono::milliseconds boot_delay_;
  std::map<std::string, std::string> packages_;
};

}  // namespace quorbel::standin
