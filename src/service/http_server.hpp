// The HTTP frame: libmicrohttpd's poll loop, on a thread for each core,
// serving the endpoint table on 127.0.0.1. A request that runs commands waits,
// suspended, while a thread of its own runs them, so that it never holds up
// another.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <span>
#include <string>

#include "config.hpp"
#include "service/command_threads.hpp"
#include "service/crowd_trim.hpp"
#include "service/locations.hpp"
#include "service/routing.hpp"

struct MHD_Daemon;

namespace quorbel {

class HttpServer {
 public:
  HttpServer(std::span<const Endpoint> endpoints, const ToolPaths& tools);
  ~HttpServer();
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  // Starts serving on `listen_fd`, a listening socket, which the server owns
  // from then on. On failure returns false and puts one line saying why into
  // `error`.
  bool start(int listen_fd, std::string& error);

  // Waits for every handler that runs (interrupt_commands() first, so that
  // they end soon), then stops accepting and ends every connection. A command
  // request that comes meanwhile is closed without a reply.
  void stop();

 private:
  bool stopping();

  std::span<const Endpoint> endpoints_;
  const ToolPaths& tools_;
  CommandThreads threads_;
  CrowdTrim connections_{config::CONNECTION_CROWD};
  unsigned connection_limit_ = 0;
  std::atomic<unsigned> open_connections_{0};
  std::mutex mutex_;
  std::condition_variable none_pending_;
  std::size_t pending_ = 0;  // command requests not yet completed
  bool stopping_ = false;
  MHD_Daemon* daemon_ = nullptr;

  friend struct HttpServerCallbacks;
};

}  // namespace quorbel
