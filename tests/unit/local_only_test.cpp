#include "service/http/local_only.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string_view>

#include "service/base/page_replies.hpp"

namespace quorbel {
namespace {

// The status page answers only at the address a person types, by IP or by
// "localhost", with the agent's port; a name that another site rebinds to
// 127.0.0.1 arrives as that name and is refused.
TEST(LocalOnly, HostsAreTheAgentsAddressAndLocalhostWithItsPort) {
  const struct {
    std::optional<std::string_view> host;
    bool allowed;
  } cases[] = {
      {"127.0.0.1:8004", true},
      {"localhost:8004", true},
      {std::nullopt, false},
      {"", false},
      {"127.0.0.1", false},
      {"localhost", false},
      {"127.0.0.1:8005", false},
      {"localhost:80", false},
      {"127.0.0.1:80040", false},
      {" 127.0.0.1:8004", false},
      {"attacker.example:8004", false},
      {"localhost.attacker.example:8004", false},
      {"[::1]:8004", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.host ? std::string(*c.host) : std::string("(no Host)"));
    EXPECT_EQ(local_host_allowed(c.host), c.allowed);
  }
  EXPECT_EQ(status_page_address(), "http://127.0.0.1:8004/");
}

}  // namespace
}  // namespace quorbel
