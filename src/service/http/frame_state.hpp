// What every connection of the server shares: the endpoint table, the fixed
// replies made once at start, the account the agent serves, the command
// workers, and the count of connections and of deferred requests that the
// server waits for at a stop.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <span>
#include <string>
#include <vector>

#include "config.hpp"
#include "service/base/endpoint.hpp"
#include "service/base/locations.hpp"
#include "service/http/command_workers.hpp"
#include "service/http/crowd_trim.hpp"
#include "service/http/frame_seams.hpp"
#include "service/http/own_account.hpp"
#include "service/http/reply_bytes.hpp"
#include "service/http/stranger_connections.hpp"

namespace quorbel {

struct FrameState {
  FrameState(std::span<const Endpoint> endpoints, const ToolPaths& tools, FrameSeams seams = {});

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
  FrameSeams seams;
  // The failure reply for an endpoint of the status page, or for any other.
  const PreparedReply& failure_for(bool this_computer_only) const;
  // Looked up once, on the thread that makes the server.
  const AgentAccount account = agent_account();
  CommandWorkers workers{config::COMMAND_WORKERS};
  CommandWorkers ahead{config::AHEAD_WORKERS};
  std::atomic<unsigned> open_connections{0};
  CrowdTrim connections{config::CONNECTION_CROWD};
  // Connections not (yet) known to be of a served account.
  StrangerConnections strangers{config::STRANGER_CONNECTIONS};

  // Deferred requests not yet answered: the server waits for them at a stop.
  // False, and nothing counted, once the server stops.
  bool deferred_started();
  void deferred_answered();
  // Refuses further deferred requests, then waits until every one was answered.
  void stop_deferred();

 private:
  std::mutex mutex_;
  std::condition_variable none_deferred_;
  std::size_t deferred_ = 0;
  bool stopping_ = false;
};

}  // namespace quorbel
