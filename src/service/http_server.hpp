// The HTTP frame: Boost.Beast on Boost.Asio, a loop on a thread for each
// core, serving the endpoint table on 127.0.0.1. A request that runs commands
// waits, holding no thread, for one of a bounded pool of command workers, so
// that the loops never wait for a command.
#pragma once

#include <memory>
#include <span>
#include <string>

#include "service/frame_seams.hpp"
#include "service/locations.hpp"
#include "service/routing.hpp"

namespace quorbel {

class HttpServer {
 public:
  HttpServer(std::span<const Endpoint> endpoints, const ToolPaths& tools, FrameSeams seams = {});
  ~HttpServer();
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  // Starts serving on `listen_fd`, a listening socket, which the server owns
  // from then on. On failure returns false and puts one line saying why into
  // `error`.
  bool start(int listen_fd, std::string& error);

  // Closes every command request still waiting for a worker without a reply,
  // waits for every handler that runs (interrupt_commands() first, so that
  // they end soon), then stops accepting and ends every connection. A command
  // request that comes meanwhile is closed without a reply.
  void stop();

 private:
  struct Frame;
  std::unique_ptr<Frame> frame_;
};

}  // namespace quorbel
