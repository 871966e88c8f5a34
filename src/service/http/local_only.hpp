// Endpoints that only a browser tab of this computer may read (the status
// page and its files): the frame checks the Host of every request to them,
// answers their preflight without the cross-origin pair, and their replies
// carry headers that keep them to the tab that asked.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "service/base/endpoint.hpp"
#include "service/base/page_replies.hpp"
#include "service/base/reply.hpp"

namespace quorbel {

// The Host values those endpoints answer, the agent's address and
// "localhost", each with the agent's port.
const std::array<std::string, 2>& local_hosts();

// The Host values those endpoints answer: a page that rebinds a name of its
// own to 127.0.0.1 sends its own name and is refused. None: no Host header.
bool local_host_allowed(std::optional<std::string_view> host);

// What a browser tells of where a request comes from; empty when not sent
// (curl, older browsers).
struct FetchMetadata {
  std::string site;  // Sec-Fetch-Site: "same-origin", "same-site", "cross-site", "none"
  std::string mode;  // Sec-Fetch-Mode: "navigate", "cors", "no-cors", ...
  std::string dest;  // Sec-Fetch-Dest: "document", "image", "script", ...
};

// For a request to an endpoint for this computer only: the reply that takes
// the place of the handler's, or none to let the handler run. 403 for a Host
// other than the allowed ones, and for a request that another site, or
// another origin of this one, made the browser send (an image or script tag
// runs every look-up although the browser never shows the answer), but for a
// person following a link to the page itself; a preflight is answered
// without the cross-origin pair. None for every other endpoint.
std::optional<Reply> local_only_gate(const Endpoint& endpoint, std::string_view method,
                                     std::optional<std::string_view> host,
                                     const FetchMetadata& fetch);

}  // namespace quorbel
