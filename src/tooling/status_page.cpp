#include "tooling/status_page.hpp"

#include "service/local_only.hpp"
#include "tooling/status_assets.hpp"
#include "tooling/status_facts.hpp"
#include "tooling/status_html.hpp"
#include "tooling/status_json.hpp"

namespace quorbel {

Reply status_page(const ToolPaths& tools, const std::string&) {
  return local_page_reply(200, "text/html; charset=utf-8", status_html(collect_status(tools)));
}

Reply status_json_page(const ToolPaths& tools, const std::string&) {
  return local_page_reply(200, "application/json", status_json(collect_status(tools)));
}

Reply status_script(const ToolPaths&, const std::string&) {
  return local_page_reply(200, "text/javascript; charset=utf-8", std::string(STATUS_SCRIPT));
}

Reply status_style(const ToolPaths&, const std::string&) {
  return local_page_reply(200, "text/css; charset=utf-8", std::string(STATUS_STYLE));
}

}  // namespace quorbel
