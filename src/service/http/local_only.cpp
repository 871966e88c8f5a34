#include "service/http/local_only.hpp"

#include <string>

#include "config.hpp"

namespace quorbel {

const std::array<std::string, 2>& local_hosts() {
  static const std::array<std::string, 2> hosts = {
      agent_host(),
      "localhost:" + std::to_string(config::LISTEN_PORT),
  };
  return hosts;
}

bool local_host_allowed(std::optional<std::string_view> host) {
  if (!host) return false;
  for (const auto& allowed : local_hosts()) {
    if (allowed == *host) return true;
  }
  return false;
}

std::optional<Reply> local_only_gate(const Endpoint& endpoint, std::string_view method,
                                     std::optional<std::string_view> host,
                                     const FetchMetadata& fetch) {
  if (!endpoint.this_computer_only()) return std::nullopt;
  if (!local_host_allowed(host)) {
    return local_page_reply(
        403, "text/plain; charset=utf-8",
        "Forbidden: the status page answers only at " + status_page_address() + "\n");
  }
  const bool other_origin = fetch.site == "cross-site" || fetch.site == "same-site";
  const bool followed_link = method == "GET" && fetch.mode == "navigate" &&
                             fetch.dest == "document" && endpoint.path == "/";
  if (other_origin && !followed_link) {
    return local_page_reply(403, "text/plain; charset=utf-8",
                            "Forbidden: another site's page asked for the status page; open " +
                                status_page_address() + " yourself\n");
  }
  if (method == "OPTIONS") return local_page_reply(204, {}, {});
  return std::nullopt;
}

}  // namespace quorbel
