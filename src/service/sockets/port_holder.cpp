/*
 * Explains who occupies a port in two steps: find_port_holder gathers the facts, and
 * address_in_use_text words them for the console. The TCP table gives the listener's uid and
 * inode; the uid leads to the login name and, for this user's own sockets alone, the inode leads
 * to the program. Both steps need the same `self`, since an empty program is worded as one that
 * was looked for and not found.
 */
#include "service/sockets/port_holder.hpp"

#include "service/base/accounts.hpp"
#include "service/base/console.hpp"
#include "service/sockets/socket_holder.hpp"
#include "service/sockets/tcp_table.hpp"

namespace quorbel {

namespace {

constexpr std::string_view OWN_AGENT_HINT =
    "another Quorbel agent may already be running; if its socket unit holds the port, see "
    "systemctl --user status quorbel-agent.socket";

}  // namespace

PortHolder find_port_holder(std::uint16_t port, uid_t self) {
  PortHolder holder;
  const auto listener = find_loopback_listener(port);
  if (!listener) return holder;
  holder.found = true;
  holder.uid = static_cast<uid_t>(listener->uid);
  holder.login = login_name(holder.uid);
  if (holder.uid == self) holder.program = socket_holder(listener->inode);
  return holder;
}

// `found` is tested before `uid`, because a holder that was not found keeps uid 0 and would
// otherwise be reported as root's.
std::string address_in_use_text(const PortHolder& holder, uid_t self, std::string_view self_login) {
  std::string text = "the address is in use";
  if (!holder.found) return text + " (" + std::string(OWN_AGENT_HINT) + ")";
  // The program's path and the login name are the computer's, not the
  // agent's: made fit for the console line like any value from outside.
  const std::string account = account_text(holder.uid, console_safe(holder.login));
  if (holder.uid != self) {
    return text + " by a program of another account, " + account +
           "; it is not this user's agent, as this agent runs as " +
           account_text(self, console_safe(self_login)) +
           ". The agent serves on this address alone, so it can start only once that user has "
           "stopped the program.";
  }
  text += holder.program.empty()
              ? " by a program of this user, " + account + ", that the agent cannot find in /proc"
              : " by " + console_safe(holder.program) + ", a program of this user, " + account;
  return text + " (" + std::string(OWN_AGENT_HINT) + ")";
}

}  // namespace quorbel
