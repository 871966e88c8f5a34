// What every connection of the server shares: the endpoint table, the fixed
// replies made once at start, the frame's hooks and limits, the account the
// agent serves, the command workers, and the count of connections and of
// deferred requests that the server waits for at a stop.
#pragma once

#include <atomic>
#include <cstddef>
#include <span>
#include <string>
#include <vector>

#include "config.hpp"
#include "service/base/endpoint.hpp"
#include "service/base/locations.hpp"
#include "service/http/command_workers.hpp"
#include "service/http/crowd_trim.hpp"
#include "service/http/frame_hooks.hpp"
#include "service/http/frame_limits.hpp"
#include "service/http/own_account.hpp"
#include "service/http/pending_reply.hpp"
#include "service/http/reply_bytes.hpp"
#include "service/http/stranger_connections.hpp"

namespace quorbel {

struct FrameState {
  FrameState(std::span<const Endpoint> endpoints, const ToolPaths& tools, FrameHooks hooks = {},
             FrameLimits limits = {});

  std::span<const Endpoint> endpoints;
  // Made by the agent before the server and kept until after it ends.
  const ToolPaths& tools;
  // For each endpoint served at once: its reply, made once, by the
  // endpoint's place in the table.
  std::vector<PreparedReply> fixed;
  const PreparedReply& fixed_reply(const Endpoint& endpoint) const;
  // The reply to a request whose handling failed, made at start so that
  // sending it makes nothing: plain, and with the status page's headers.
  PreparedReply failure;
  PreparedReply failure_page;
  // The failure reply for an endpoint of the status page, or for any other.
  const PreparedReply& failure_for(bool this_computer_only) const;
  FrameHooks hooks;
  FrameLimits limits;
  // Looked up once, on the thread that makes the server.
  const AgentAccount account = agent_account();
  // For the endpoints served on COMMANDS.
  CommandWorkers workers{config::COMMAND_WORKERS};
  // For the endpoints served on OWN_WORKERS (/reset/): never behind those.
  CommandWorkers own_workers{config::OWN_WORKERS};
  // Deferred requests not yet answered: the server waits for them at a stop.
  DeferredCount deferred;
  std::atomic<unsigned> open_connections{0};
  CrowdTrim connections{config::CONNECTION_CROWD};
  // Connections not (yet) known to be of a served account.
  StrangerConnections strangers{config::STRANGER_CONNECTIONS};
};

}  // namespace quorbel
