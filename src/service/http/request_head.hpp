// What the frame keeps of a request's head, and how long a head may be.
#pragma once

#include <cstddef>
#include <optional>
#include <string>

#include "service/http/local_only.hpp"

namespace quorbel {

// A request head is at most this long, request line included: a browser's
// request carries the cookies that other local programs set for 127.0.0.1,
// which can reach tens of KB. A longer request line is refused with 414, a
// longer head with 431.
inline constexpr std::size_t HEAD_LIMIT = 32 * 1024;

// What the frame keeps of a request's head; no handler reads any of it.
struct RequestHead {
  std::string method;
  std::string target;             // as the client wrote it, query included
  unsigned version = 11;          // 10 for HTTP/1.0, 11 for HTTP/1.1
  bool keep_alive = true;         // HTTP/1.1 unless "close", HTTP/1.0 with "keep-alive"
  bool expects_continue = false;  // "Expect: 100-continue"
  // "Access-Control-Request-Private-Network: true": a browser asks whether a
  // public page may reach this computer.
  bool asks_private_network = false;
  std::optional<std::string> host;
  // What the browser says of the request (Sec-Fetch-Site, -Mode, -Dest);
  // empty when not sent.
  FetchMetadata fetch;
};

}  // namespace quorbel
