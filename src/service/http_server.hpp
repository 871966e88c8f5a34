// The HTTP frame: libmicrohttpd serving the endpoint table on 127.0.0.1 with
// a thread per connection, so a request that waits for a long command never
// holds up another.
#pragma once

#include <span>
#include <string>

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

  // Stops accepting, ends every connection and waits for their handlers.
  void stop();

 private:
  std::span<const Endpoint> endpoints_;
  const ToolPaths& tools_;
  MHD_Daemon* daemon_ = nullptr;

  friend struct HttpServerCallbacks;
};

}  // namespace quorbel
