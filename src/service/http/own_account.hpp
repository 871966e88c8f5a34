// Who may use the agent: programs of the account that started it (its real
// uid) and of root, which can do anything on the computer anyway. A
// connection of any other account, or one whose account cannot be told, is
// refused with 403 before its request runs anything.
#pragma once

#include <sys/types.h>

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "service/base/endpoint.hpp"
#include "service/base/reply.hpp"
#include "service/sockets/socket_owner.hpp"

namespace quorbel {

struct AgentAccount {
  uid_t uid = 0;
  std::string name;  // the login name; empty when the passwd database has none
};

// The process's real uid and its login name. Reads the passwd database, so
// it is called once, at start-up, on the main thread.
AgentAccount agent_account();

// Whether an agent of `agent` serves a connection of `peer` (none: a
// connection whose account could not be told).
bool serves(uid_t agent, std::optional<uid_t> peer);

// The lines start-up writes on standard error: that an agent of root serves
// root's programs alone, and that no connection can be attributed.
std::vector<std::string> account_notes(const AgentAccount& agent, OwnerSource source);

// The reply to a request for `target` on a connection that is not served:
// 403 with the cross-origin pair on an endpoint of the page, so that the page
// can read it; with the page's headers on the status page's paths and on
// paths of no endpoint. The body tells whom the agent serves.
Reply other_account_refusal(std::span<const Endpoint> endpoints, std::string_view target,
                            const AgentAccount& agent, std::optional<uid_t> peer);

}  // namespace quorbel
