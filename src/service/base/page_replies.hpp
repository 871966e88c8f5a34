// The reply forms of the endpoints that only a browser tab of this computer
// may read (the status page and its files): where the page is, the headers
// that keep a reply to the tab that asked, and the failure reply. The frame
// answers with them too, for its own replies to those endpoints.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "service/base/reply.hpp"

namespace quorbel {

// The agent's address and port as a Host header names them
// ("127.0.0.1:8004").
const std::string& agent_host();

// Where a person opens the status page ("http://127.0.0.1:8004/"); the 404
// body points there.
const std::string& status_page_address();

// A strict Content-Security-Policy and the like, on every reply of those
// endpoints.
const std::vector<Header>& local_page_headers();

// A reply of one of those endpoints: no cross-origin pair, its headers.
Reply local_page_reply(unsigned status, std::string_view content_type, std::string body);

// A plain-text reply without the cross-origin pair: with the page's headers
// for the status page's own paths, without them for the others.
Reply text_reply(unsigned status, std::string_view body, bool this_computer_only);

// The reply to a request whose handling failed: 500, plain text, with the
// page's headers for the status page's own paths.
Reply failure_reply(bool this_computer_only);

}  // namespace quorbel
