// How the frame handles a request whose head has been read, apart from any
// socket: which endpoint serves it, or the frame's own reply (404, 405, the
// cross-origin preflight, refusals of a malformed request, the failure reply).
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

// How the frame goes on with a request: the endpoint that serves it, in the
// way its `serving` says; or none, and the frame answers with `reply`.
struct Handling {
  const Endpoint* endpoint = nullptr;
  std::string rest;  // a prefix endpoint's decoded variable part
  Reply reply;       // the frame's own, when no endpoint serves the request
};

Handling handling_for(std::span<const Endpoint> endpoints, const RequestHead& head);

// The frame's own reply to a request for `endpoint`: plain text, with the
// page's headers for an endpoint for this computer only.
Reply frame_reply(const Endpoint& endpoint, unsigned status, std::string_view body);

// A reply that refuses a request the frame cannot read: 400, 414, 431, 505.
Reply refusal(unsigned status);

}  // namespace quorbel
