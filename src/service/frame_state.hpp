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
#include "service/command_workers.hpp"
#include "service/crowd_trim.hpp"
#include "service/frame_seams.hpp"
#include "service/locations.hpp"
#include "service/own_account.hpp"
#include "service/routing.hpp"

namespace quorbel {

struct FrameState {
  FrameState(std::span<const Endpoint> endpoints, const ToolPaths& tools, FrameSeams seams = {});

  std::span<const Endpoint> endpoints;
  const ToolPaths& tools;
  // For each endpoint served at once: its reply's status line and the rest
  // after the Date and Connection lines, made once.
  struct Fixed {
    std::string status;
    std::string rest;
  };
  std::vector<Fixed> fixed;  // by the endpoint's place in the table
  // The reply to a request whose handling failed, made at start so that
  // sending it makes nothing: plain, and with the status page's headers.
  Fixed failure;
  Fixed failure_page;
  FrameSeams seams;
  // The failure reply for an endpoint of the status page, or for any other.
  const Fixed& failure_for(bool this_computer_only) const;
  // Looked up once, on the thread that makes the server.
  const AgentAccount account = agent_account();
  CommandWorkers workers{config::COMMAND_WORKERS};
  CommandWorkers ahead{config::AHEAD_WORKERS};
  std::atomic<unsigned> open_connections{0};
  CrowdTrim connections{config::CONNECTION_CROWD};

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
