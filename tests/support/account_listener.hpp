// A listener on a 127.0.0.1 port that belongs to an account a test chooses:
// Debian's python3, run through setpriv as another account, or as this test's own. It
// answers each connection's first bytes with a fixed text (adb's server
// answers its version request so) and closes it.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace quorbel::testing {

class AccountListener {
 public:
  // `uid`: the account (its group is the same number, no other groups); none
  // for this process's own. Its output goes into files in `scratch`. Returns
  // once it listens; throws when it cannot.
  AccountListener(std::optional<uid_t> uid, std::uint16_t port, const std::string& answer,
                  const std::filesystem::path& scratch);
  ~AccountListener();
  AccountListener(const AccountListener&) = delete;
  AccountListener& operator=(const AccountListener&) = delete;

  pid_t pid() const { return pid_; }

 private:
  pid_t pid_ = -1;
};

}  // namespace quorbel::testing
