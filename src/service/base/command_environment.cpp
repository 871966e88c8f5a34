/*
 * Copies the process environment once, filtered, into a null-terminated pointer array that later
 * callers share.
 */
#include "service/base/command_environment.hpp"

#include <mutex>
#include <string>
#include <vector>

extern char** environ;

namespace quorbel {

bool meant_for_agent_alone(std::string_view entry) {
  // An entry without '=' counts as a name in full, since find then gives npos.
  const std::string_view name = entry.substr(0, entry.find('='));
  return name == "NOTIFY_SOCKET" || name == "LISTEN_FDS" || name == "LISTEN_PID" ||
         name == "LISTEN_FDNAMES";
}

char* const* command_environment() {
  struct Environment {
    std::vector<std::string> entries;
    std::vector<char*> pointers;
  };
  static std::once_flag once;
  static Environment* made = nullptr;  // never freed: a command may start while the process ends
  std::call_once(once, [] {
    auto* environment = new Environment;
    for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
      if (!meant_for_agent_alone(*entry)) environment->entries.emplace_back(*entry);
    }
    // Pointers are taken only once all entries are in: a growing vector moves its strings, and
    // short ones keep their characters inside the object.
    for (auto& entry : environment->entries) environment->pointers.push_back(entry.data());
    environment->pointers.push_back(nullptr);
    made = environment;
  });
  return made->pointers.data();
}

}  // namespace quorbel
