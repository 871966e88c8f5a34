// The status page at http://127.0.0.1:8004/: what the agent sees, for a
// person's browser on this computer only. "/" is the page, "/status.json"
// the same facts for scripts and for the page's refresh, "/status.js" and
// "/status.css" its script and style sheet.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "service/locations.hpp"
#include "service/reply.hpp"
#include "service/routing.hpp"

struct MHD_Connection;

namespace quorbel {

inline constexpr std::string_view STATUS_PAGE_ADDRESS = "http://127.0.0.1:8004/";

// The Host values the page answers: a page that rebinds a name of its own to
// 127.0.0.1 sends its own name and is refused.
bool status_host_allowed(const char* host);

// The headers that keep the page's replies to this computer's browser tab:
// a strict Content-Security-Policy and the like.
const std::vector<Header>& status_page_headers();

Reply status_page(const ToolPaths& tools, const std::string&);
Reply status_json_page(const ToolPaths& tools, const std::string&);
Reply status_script(const ToolPaths& tools, const std::string&);
Reply status_style(const ToolPaths& tools, const std::string&);

// For a request to an endpoint for this computer only: the reply that takes the
// place of the handler's (403 for a Host other than the allowed ones, a
// preflight answered without the cross-origin header pair), or none to let
// the handler run. Nothing for every other endpoint.
std::optional<Reply> status_page_gate(MHD_Connection* connection, const Endpoint& endpoint,
                                      std::string_view method);

}  // namespace quorbel
