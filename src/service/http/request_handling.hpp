// How the frame handles a request whose head has been read, apart from any
// socket: which endpoint it reaches and how it is served, and the frame's own
// replies (404, 405, the cross-origin preflight, refusals of a malformed
// request, the failure reply).
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "service/base/endpoint.hpp"
#include "service/base/page_replies.hpp"
#include "service/base/reply.hpp"
#include "service/http/request_head.hpp"

namespace quorbel {

// How the frame goes on with a request.
struct Handling {
  enum Kind {
    FRAME_REPLY,       // `reply`, the frame's own, now, on the loop
    FIXED_REPLY,       // the endpoint's reply, made once at start
    RUN_HANDLER,       // the endpoint's handler, by a command worker (or ahead of them)
    DEFERRED_HANDLER,  // the endpoint's deferred handler, which answers later
  } kind = FRAME_REPLY;
  Reply reply;
  const Endpoint* endpoint = nullptr;
  std::string rest;  // a prefix endpoint's decoded variable part
};

Handling handling_for(std::span<const Endpoint> endpoints, const RequestHead& head);

// The frame's own reply to a request for `endpoint`: plain text, with the
// page's headers for an endpoint for this computer only.
Reply frame_reply(const Endpoint& endpoint, unsigned status, std::string_view body);

// A reply that refuses a request the frame cannot read: 400, 414, 431, 505.
Reply refusal(unsigned status);

}  // namespace quorbel
