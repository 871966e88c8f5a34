// The status page at http://127.0.0.1:8004/: what the agent sees, for a
// person's browser on this computer only. "/" is the page (its script asks
// for it again to refresh it), "/status.json" the same facts for scripts,
// "/status.js" and "/status.css" its script and style sheet.
#pragma once

#include <string>

#include "service/base/endpoint.hpp"
#include "service/base/locations.hpp"
#include "service/base/reply.hpp"

namespace quorbel {

// The page and its facts as JSON: each answers once the shared look-up ends.
void status_page(const ToolPaths& tools, const std::string&, Responder respond);
void status_json_page(const ToolPaths& tools, const std::string&, Responder respond);
Reply status_script(const ToolPaths& tools, const std::string&);
Reply status_style(const ToolPaths& tools, const std::string&);

}  // namespace quorbel
