// What the frame answers to a request whose head has been read, and the bytes
// of a reply, apart from any socket: which endpoint it reaches and how it is
// served, the frame's own answers (404, 405, the preflight, refusals of a
// malformed request), and a reply as HTTP/1.1 text.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "service/local_only.hpp"
#include "service/reply.hpp"
#include "service/routing.hpp"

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

// How the frame goes on with a request.
struct Answer {
  enum Kind {
    REPLY,  // `reply` now, on the loop
    FIXED,  // the endpoint's fixed reply, made once at start
    RUN,    // the endpoint's handler, by a command worker (or ahead of them)
    DEFER,  // the endpoint's deferred handler, which answers later
  } kind = REPLY;
  Reply reply;
  const Endpoint* endpoint = nullptr;
  std::string rest;  // a prefix endpoint's decoded variable part
};

Answer answer_request(std::span<const Endpoint> endpoints, const RequestHead& head);

// The frame's own answer to a request for `endpoint`: plain text, with the
// page's headers for an endpoint for this computer only.
Reply frame_reply(const Endpoint& endpoint, unsigned status, std::string_view body);

// The reply to a request whose handling failed: 500, plain text, with the
// page's headers for the status page's own paths.
Reply failure_reply(bool this_computer_only);

// A reply that refuses a request the frame cannot read: 400, 414, 431, 505.
Reply refusal(unsigned status);

// How the connection goes on after a reply.
enum class Connection { KEEP, KEEP_HTTP10, CLOSE };

// The reply's status line, "HTTP/1.1 200 OK\r\n", in place for the life of
// the process.
std::string_view status_line(unsigned status);

// "Date: <IMF-fixdate>\r\n" for the current second, made once a second on
// each thread that asks.
std::string_view date_line();

std::string_view connection_line(Connection connection);

// The reply's other header lines, the empty line and the body (none for a
// HEAD request: its length is still told).
std::string reply_rest(const Reply& reply, bool head_request);

// The whole reply as it goes out.
std::string reply_text(const Reply& reply, bool head_request, Connection connection);

}  // namespace quorbel
