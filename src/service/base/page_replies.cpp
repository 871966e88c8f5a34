/*
 * Builds replies that go out without the cross-origin pair, either with the page's header list or
 * without it. The address texts and the header list are function-local statics, made on first use
 * and then handed out by reference. text_reply() chooses between the two forms, and
 * failure_reply() goes through it with a fixed body.
 */
#include "service/base/page_replies.hpp"

#include "config.hpp"

namespace quorbel {

const std::string& agent_host() {
  static const std::string host =
      std::string(config::LISTEN_ADDRESS) + ":" + std::to_string(config::LISTEN_PORT);
  return host;
}

const std::string& status_page_address() {
  static const std::string address = "http://" + agent_host() + "/";
  return address;
}

const std::vector<Header>& local_page_headers() {
  // With default-src 'none', whatever the policy does not list is blocked. Scripts and styles must
  // come as files from the agent's own origin; inline ones do not run.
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

Reply local_page_reply(unsigned status, std::string_view content_type, std::string body) {
  return Reply{status, false, std::string(content_type), std::move(body), local_page_headers()};
}

Reply text_reply(unsigned status, std::string_view body, bool this_computer_only) {
  constexpr std::string_view TEXT = "text/plain; charset=utf-8";
  if (this_computer_only) return local_page_reply(status, TEXT, std::string(body));
  return Reply{status, false, std::string(TEXT), std::string(body)};
}

Reply failure_reply(bool this_computer_only) {
  return text_reply(500, "Internal Server Error\n", this_computer_only);
}

}  // namespace quorbel
