/*
 * Answers requests for the status page, its JSON, script and style sheet, and turns away those
 * that may not have them. status_page_gate decides first: its reply stands in for the handler's,
 * and none lets the handler run. The page and the JSON both render what collect_status returns,
 * while script and style are constants. Refusals carry the same headers as the pages, since
 * page_reply builds both.
 */
#include "service/status_page.hpp"

#include <microhttpd.h>

#include "service/status_assets.hpp"
#include "service/status_html.hpp"
#include "service/status_json.hpp"
#include "tooling/status_facts.hpp"

namespace quorbel {

namespace {

// Compared whole, port included: a Host of plain "localhost" matches neither entry.
constexpr std::string_view ALLOWED_HOSTS[] = {"127.0.0.1:8004", "localhost:8004"};

Reply page_reply(unsigned status, std::string_view content_type, std::string body) {
  return Reply{status, false, std::string(content_type), std::move(body), status_page_headers()};
}

}  // namespace

bool status_host_allowed(const char* host) {
  if (host == nullptr) return false;
  for (const auto allowed : ALLOWED_HOSTS) {
    if (allowed == host) return true;
  }
  return false;
}

const std::vector<Header>& status_page_headers() {
  // Scripts and styles written inline do not run under this policy, so the page's must stay
  // separate files of the same origin; connect-src 'self' lets its script fetch fresh facts.
  static const std::vector<Header> headers = {
      {"Content-Security-Policy",
       "default-src 'none'; script-src 'self'; style-src 'self'; connect-src 'self'; "
       "img-src 'self'; frame-ancestors 'none'; base-uri 'none'; form-action 'none'"},
      {"X-Content-Type-Options", "nosniff"},
      {"Cross-Origin-Resource-Policy", "same-origin"},
      {"Referrer-Policy", "no-referrer"},
      {"Cache-Control", "no-store"},
  };
  return headers;
}

Reply status_page(const ToolPaths& tools, const std::string&) {
  return page_reply(200, "text/html; charset=utf-8", status_html(collect_status(tools)));
}

Reply status_json_page(const ToolPaths& tools, const std::string&) {
  return page_reply(200, "application/json", status_json(collect_status(tools)));
}

Reply status_script(const ToolPaths&, const std::string&) {
  return page_reply(200, "text/javascript; charset=utf-8", std::string(STATUS_SCRIPT));
}

Reply status_style(const ToolPaths&, const std::string&) {
  return page_reply(200, "text/css; charset=utf-8", std::string(STATUS_STYLE));
}

std::optional<Reply> status_page_gate(MHD_Connection* connection, const Endpoint& endpoint,
                                      std::string_view method) {
  if (!endpoint.this_computer_only) return std::nullopt;
  // This check precedes the OPTIONS branch, so a preflight under a foreign name gets 403, not 204.
  // A request without a Host header gives null and is refused too.
  if (!status_host_allowed(MHD_lookup_connection_value(connection, MHD_HEADER_KIND, "Host"))) {
    return page_reply(
        403, "text/plain; charset=utf-8",
        "Forbidden: the status page answers only at " + std::string(STATUS_PAGE_ADDRESS) + "\n");
  }
  if (method == MHD_HTTP_METHOD_OPTIONS) return page_reply(204, {}, {});
  return std::nullopt;
}

}  // namespace quorbel
