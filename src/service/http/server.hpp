// The HTTP frame: Boost.Beast on Boost.Asio, a loop on a thread for each
// core, serving the endpoint table on 127.0.0.1. A request that runs commands
// waits, holding no thread, for one of a bounded pool of command workers, so
// that the loops never wait for a command.
#pragma once

#include <memory>
#include <span>
#include <string>

#include "service/base/endpoint.hpp"
#include "service/base/locations.hpp"
#include "service/http/frame_hooks.hpp"
#include "service/http/frame_limits.hpp"

namespace quorbel {

class HttpServer {
 public:
  // `endpoints` and `tools` must outlive the server: the agent makes them
  // before it and ends the server first.
  HttpServer(std::span<const Endpoint> endpoints, const ToolPaths& tools, FrameHooks hooks = {},
             FrameLimits limits = {});
  ~HttpServer();
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  // Starts serving on `listen_fd`, a listening socket, which the server owns
  // from then on. On failure returns false and puts one line saying why into
  // `error`.
  bool start(int listen_fd, std::string& error);

  // Stops in this order: closes every command request still waiting for a
  // worker without a reply and waits for every handler that runs
  // (interrupt_commands() first, so that they end soon) and for every
  // deferred request's reply to be answered or let go of (its responder
  // dropped unanswered), while the loops go on serving (/ping/ is
  // answered, a command request is closed without a reply); then closes the
  // listening socket on its loop; then stops the loops and ends every
  // connection with them. Later calls do nothing.
  void stop();

 private:
  struct Parts;
  std::unique_ptr<Parts> parts_;
};

}  // namespace quorbel
