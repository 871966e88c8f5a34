/*
 * Looks a uid up through the reentrant password call and words the result for people.
 */
#include "service/base/accounts.hpp"

#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

namespace quorbel {

std::string login_name(uid_t uid) {
  const long suggested = sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buffer(suggested > 0 ? static_cast<std::size_t>(suggested) : 1024);
  for (;;) {
    passwd entry{};
    passwd* found = nullptr;
    const int error = getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found);
    // ERANGE means the entry did not fit: the buffer doubles, 1024 to 2048 and so on, until it
    // holds 1 MiB or more; after that the error yields the empty name.
    if (error == ERANGE && buffer.size() < 1024 * 1024) {
      buffer.resize(buffer.size() * 2);
      continue;
    }
    if (error != 0 || found == nullptr || found->pw_name == nullptr) return {};
    return found->pw_name;
  }
}

std::string account_text(uid_t uid, std::string_view login) {
  const std::string number = "uid " + std::to_string(uid);
  if (login.empty()) return number + " (no login name)";
  return std::string(login) + " (" + number + ")";
}

}  // namespace quorbel
