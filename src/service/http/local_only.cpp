#include "service/http/local_only.hpp"

#include <string>

namespace quorbel {

namespace {

constexpr std::string_view ALLOWED_HOSTS[] = {"127.0.0.1:8004", "localhost:8004"};

}  // namespace

bool local_host_allowed(std::optional<std::string_view> host) {
  if (!host) return false;
  for (const auto allowed : ALLOWED_HOSTS) {
    if (allowed == *host) return true;
  }
  return false;
}

const std::vector<Header>& local_page_headers() {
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

std::optional<Reply> local_only_gate(const Endpoint& endpoint, std::string_view method,
                                     std::optional<std::string_view> host,
                                     const FetchMetadata& fetch) {
  if (!endpoint.this_computer_only()) return std::nullopt;
  if (!local_host_allowed(host)) {
    return local_page_reply(
        403, "text/plain; charset=utf-8",
        "Forbidden: the status page answers only at " + std::string(STATUS_PAGE_ADDRESS) + "\n");
  }
  const bool other_origin = fetch.site == "cross-site" || fetch.site == "same-site";
  const bool followed_link = method == "GET" && fetch.mode == "navigate" &&
                             fetch.dest == "document" && endpoint.path == "/";
  if (other_origin && !followed_link) {
    return local_page_reply(403, "text/plain; charset=utf-8",
                            "Forbidden: another site's page asked for the status page; open " +
                                std::string(STATUS_PAGE_ADDRESS) + " yourself\n");
  }
  if (method == "OPTIONS") return local_page_reply(204, {}, {});
  return std::nullopt;
}

}  // namespace quorbel
