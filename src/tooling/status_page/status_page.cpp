#include "tooling/status_page/status_page.hpp"

#include "service/base/page_replies.hpp"
#include "tooling/status/status_facts.hpp"
#include "tooling/status/status_lookup.hpp"
#include "tooling/status_page/status_assets.hpp"
#include "tooling/status_page/status_html.hpp"
#include "tooling/status_page/status_json.hpp"

namespace quorbel {

namespace {

// The look-up's outcome as a reply of the page's: none when the agent is
// being interrupted, a 500 when the look-up failed.
Outcome page_outcome(const StatusLookup& lookup, std::string_view content_type,
                     std::string (*render)(const StatusFacts&)) {
  if (lookup.interrupted) return std::nullopt;
  if (lookup.facts == nullptr) {
    return failure_reply(true);
  }
  return local_page_reply(200, content_type, render(*lookup.facts));
}

}  // namespace

void status_page(const ToolPaths& tools, const std::string&, Responder respond) {
  look_up_status(tools, [respond = std::move(respond)](const StatusLookup& lookup) {
    respond(page_outcome(lookup, "text/html; charset=utf-8", &status_html));
  });
}

void status_json_page(const ToolPaths& tools, const std::string&, Responder respond) {
  look_up_status(tools, [respond = std::move(respond)](const StatusLookup& lookup) {
    respond(page_outcome(lookup, "application/json", &status_json));
  });
}

Reply status_script(const ToolPaths&, const std::string&) {
  return local_page_reply(200, "text/javascript; charset=utf-8", std::string(STATUS_SCRIPT));
}

Reply status_style(const ToolPaths&, const std::string&) {
  return local_page_reply(200, "text/css; charset=utf-8", std::string(STATUS_STYLE));
}

}  // namespace quorbel
