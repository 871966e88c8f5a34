// The computer's accounts, as people know them: a login name and a uid.
#pragma once

#include <sys/types.h>

#include <string>
#include <string_view>

namespace quorbel {

// The login name of `uid` from the password database, "" when it has none.
// It may read files or ask a name service: not for a thread that serves.
std::string login_name(uid_t uid);

// "alice (uid 1000)", or "uid 4242 (no login name)" when `login` is "".
std::string account_text(uid_t uid, std::string_view login);

}  // namespace quorbel
