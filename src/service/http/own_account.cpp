#include "service/http/own_account.hpp"

#include <unistd.h>

#include "service/base/accounts.hpp"
#include "service/http/local_only.hpp"
#include "service/http/routing.hpp"

namespace quorbel {

namespace {

// "alice (uid 1000)", or "uid 1000" for an account without a login name.
std::string account_words(const AgentAccount& account) {
  const std::string uid = "uid " + std::to_string(account.uid);
  return account.name.empty() ? uid : account.name + " (" + uid + ")";
}

}  // namespace

AgentAccount agent_account() {
  const uid_t uid = getuid();
  return {uid, login_name(uid)};
}

bool serves(uid_t agent, std::optional<uid_t> peer) {
  return peer && (*peer == agent || *peer == 0);
}

std::vector<std::string> account_notes(const AgentAccount& agent, OwnerSource source) {
  std::vector<std::string> lines;
  if (agent.uid == 0) {
    lines.push_back(
        "The agent runs as root, so only root's programs may use it, not your browser: start it "
        "as yourself, without sudo.");
  }
  if (source == OwnerSource::NOTHING) {
    lines.push_back(
        "Cannot tell which account a connection comes from (the kernel's socket diagnostics "
        "over netlink and /proc/net/tcp both fail): every connection will be refused.");
  }
  return lines;
}

Reply other_account_refusal(std::span<const Endpoint> endpoints, std::string_view target,
                            const AgentAccount& agent, std::optional<uid_t> peer) {
  // Root's programs are served too; for an agent of root they are the same.
  std::string body = "Forbidden: this Quorbel agent serves only the account that started it, " +
                     account_words(agent) + (agent.uid == 0 ? "." : ", and root.");
  if (peer) {
    body += " This connection comes from another account, uid " + std::to_string(*peer) + ".";
  } else {
    body += " It cannot tell which account this connection comes from.";
  }
  if (agent.uid == 0) {
    body +=
        " It runs as root, so only root's programs may use it: start the agent as yourself, "
        "without sudo.";
  }
  body += "\n";
  const auto found = route(endpoints, target.substr(0, target.find('?')));
  if (found && !found->endpoint->this_computer_only()) {
    return Reply{403, true, "text/plain; charset=utf-8", std::move(body)};
  }
  return local_page_reply(403, "text/plain; charset=utf-8", std::move(body));
}

}  // namespace quorbel
