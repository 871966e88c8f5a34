// What the agent says when 127.0.0.1:8004 is taken: the holder's account,
// and the program where it is this user's own.
#include "service/sockets/port_holder.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "service/base/accounts.hpp"

namespace quorbel {
namespace {

// The test relies on the computer it runs on: uid 0 must be called root there and uid 4242 must
// have no account. An empty string is how login_name says that a uid has no name.
TEST(Accounts, LoginNamesComeFromThePasswordDatabase) {
  EXPECT_EQ(login_name(0), "root");
  EXPECT_EQ(login_name(4242), "") << "uid 4242 is taken on this computer";
}

// Only the listed pieces are looked for, so their order and the words between them may change. An
// empty login must be spelled out as "no login name" beside the uid.
TEST(Accounts, AnAccountIsNamedByLoginAndUid) {
  const struct {
    uid_t uid;
    const char* login;
    std::vector<std::string> words;
  } cases[] = {
      {1000, "alice", {"alice", "uid 1000"}},
      {0, "root", {"root", "uid 0"}},
      {4242, "", {"uid 4242", "no login name"}},
  };
  for (const auto& c : cases) {
    const std::string text = account_text(c.uid, c.login);
    for (const auto& word : c.words) {
      EXPECT_NE(text.find(word), std::string::npos) << "uid " << c.uid << ": " << text;
    }
  }
}

// The lists of forbidden words use the shorter "Quorbel agent may", which is part of this text. If
// the hint is reworded, change them together, or those checks pass without testing anything.
constexpr const char* AGENT_HINT = "another Quorbel agent may already be running";

TEST(PortHolder, AnotherAgentIsSuspectedOnlyWhereTheHolderIsThisUsers) {
  const struct {
    const char* what;
    // An empty initializer stands for no listener found: the flag is false and no account is
    // known, so the text must not mention a uid but still gives the hint.
    PortHolder holder;
    std::vector<std::string> says;
    std::vector<std::string> never;
  } cases[] = {
      {"a program of this user, found",
       {true, 1000, "alice", "/usr/bin/quorbel-agent (pid 77)"},
       {"the address is in use", "/usr/bin/quorbel-agent (pid 77)", "alice", "uid 1000",
        AGENT_HINT},
       {"another account"}},
      {"a program of this user that /proc does not show",
       {true, 1000, "alice", ""},
       {"the address is in use", "alice", "uid 1000", AGENT_HINT},
       {"another account", "(pid"}},
      {"another account's program",
       {true, 4242, "", ""},
       {"the address is in use", "another account", "uid 4242", "not this user's",
        "alice (uid 1000)"},
       {"Quorbel agent may", "socket unit"}},
      {"root's program, for an agent that is not root's",
       {true, 0, "root", ""},
       {"another account", "root (uid 0)", "not this user's"},
       {"Quorbel agent may"}},
      {"no listener found in the tables", {}, {"the address is in use", AGENT_HINT}, {"uid"}},
      {"control characters in the program's path and the login name",
       {true, 1000, "al\x1b[2Jice", "/opt/\x1b]0;x\x07run\n (pid 5)"},
       {"/opt/\\x1B]0;x\\x07run\\x0A (pid 5)", "al\\x1B[2Jice"},
       {"\x1b", "\x07", "\n"}},
  };
  for (const auto& c : cases) {
    // The agent is uid 1000, "alice", in every case. A holder with uid 1000 therefore counts as
    // its own, while 0 and 4242 are other accounts.
    const std::string text = address_in_use_text(c.holder, 1000, "alice");
    for (const auto& word : c.says) {
      EXPECT_NE(text.find(word), std::string::npos) << c.what << ": " << text;
    }
    // The raw control bytes are searched for in the whole text, so the message must also stay on
    // one line, without a line feed of its own.
    for (const auto& word : c.never) {
      EXPECT_EQ(text.find(word), std::string::npos) << c.what << ": " << text;
    }
  }
}

}  // namespace
}  // namespace quorbel
