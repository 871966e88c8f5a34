/*
 * Works out a shell command's output and exit status without running anything. Responder::answer
 * tries the exit rules first, then the two commands it knows, and otherwise reports success with
 * no output. The elapsed time is an argument, not read from a clock, so equal inputs give equal
 * answers.
 */
#include "responder.hpp"

#include <fnmatch.h>

#include <sstream>

namespace quorbel::standin {

namespace {

std::vector<std::string> words(std::string_view text) {
  std::istringstream in{std::string(text)};
  std::vector<std::string> result;
  for (std::string word; in >> word;) result.push_back(word);
  return result;
}

}  // namespace

ShellAnswer Responder::answer(std::string_view command,
                              std::chrono::milliseconds since_start) const {
  const std::string text(command);
  for (const auto& rule : rules_) {
    // With flags 0, * matches slashes too, so "am start *" covers a component such as
    // org.quorbel.companion/.Screen1.
    if (fnmatch(rule.pattern.c_str(), text.c_str(), 0) == 0) return {"", rule.status};
  }
  // Comparing words makes extra blanks harmless here, while the rules above see the text as it was
  // sent.
  const auto said = words(command);
  if (said == std::vector<std::string>{"getprop", "sys.boot_completed"}) {
    return {since_start >= boot_delay_ ? "1\n" : "\n", 0};
  }
  if (said.size() == 3 && said[0] == "dumpsys" && said[1] == "package") {
    const auto found = packages_.find(said[2]);
    if (found == packages_.end()) return {"Unable to find package: " + said[2] + "\n", 0};
    return {"Packages:\n  Package [" + said[2] + "] (5e1f2a7):\n    userId=10123\n" +
                "    versionCode=1 minSdk=21 targetSdk=33\n    versionName=" + found->second + "\n",
            0};
  }
  return {"", 0};
}

}  // namespace quorbel::standin
