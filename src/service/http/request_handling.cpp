#include "service/http/request_handling.hpp"

#include "service/http/local_only.hpp"
#include "service/http/reply_bytes.hpp"
#include "service/http/routing.hpp"

namespace quorbel {

namespace {

const std::string NOT_FOUND_BODY =
    "Not Found\nThe agent's status page is at " + status_page_address() + "\n";

}  // namespace

Reply frame_reply(const Endpoint& endpoint, unsigned status, std::string_view body) {
  return text_reply(status, body, endpoint.this_computer_only());
}

Reply refusal(unsigned status) {
  return text_reply(status, std::string(reason_phrase(status)) + "\n", false);
}

Handling handling_for(std::span<const Endpoint> endpoints, const RequestHead& head) {
  Handling handling;
  if (head.version != 10 && head.version != 11) {
    handling.reply = refusal(505);
    return handling;
  }
  const std::string_view target = head.target;
  auto found = route(endpoints, target.substr(0, target.find('?')));
  if (!found) {
    // A browser tab of the status page asks for paths it does not have (a
    // favicon): the answer keeps to the tab like the page's own.
    handling.reply = local_page_reply(404, "text/plain; charset=utf-8", NOT_FOUND_BODY);
    return handling;
  }
  const std::string_view method = head.method;
  const auto host = head.host ? std::optional<std::string_view>(*head.host) : std::nullopt;
  if (auto own = local_only_gate(*found->endpoint, method, host, head.fetch)) {
    handling.reply = std::move(*own);
    return handling;
  }
  if (method == "OPTIONS") {
    handling.reply = Reply{
        204, true, {}, {}, {{std::string(ALLOW_METHODS_HEADER), std::string(ALLOW_METHODS_VALUE)}}};
    if (head.asks_private_network) {
      handling.reply.headers.push_back({"Access-Control-Allow-Private-Network", "true"});
    }
    return handling;
  }
  if (method != "GET" && method != "POST") {
    handling.reply = frame_reply(*found->endpoint, 405, "Method Not Allowed\n");
    handling.reply.headers.push_back({"Allow", std::string(ALLOW_METHODS_VALUE)});
    return handling;
  }
  handling.endpoint = found->endpoint;
  handling.rest = std::move(found->rest);
  return handling;
}

}  // namespace quorbel
