// route over the agent's endpoint table on any path bytes. The path is
// decoded again here: it must match at most one endpoint (exactly for a fixed
// path, by its beginning for a prefix endpoint), route must reach that one or
// none when none matches, and a /replstart/ serial is exactly the rest of the
// decoded path.
#include "service/http/routing.hpp"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "check.hpp"
#include "tooling/endpoints/companion.hpp"
#include "tooling/endpoints/endpoints.hpp"

namespace {

using quorbel::fuzz::require;

bool hex_digit(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// "%" and two hex digits is that byte; everything else stands for itself.
std::string decoded(std::string_view raw) {
  std::string out;
  std::size_t i = 0;
  while (i < raw.size()) {
    if (raw[i] == '%' && raw.size() - i >= 3 && hex_digit(raw[i + 1]) && hex_digit(raw[i + 2])) {
      const char pair[3] = {raw[i + 1], raw[i + 2], '\0'};
      out += static_cast<char>(std::strtol(pair, nullptr, 16));
      i += 3;
    } else {
      out += raw[i++];
    }
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view raw(reinterpret_cast<const char*>(data), size);
  const std::string path = decoded(raw);
  const quorbel::Endpoint* matching = nullptr;
  int matches = 0;
  for (const auto& endpoint : quorbel::agent_endpoints()) {
    const bool hit = endpoint.prefix() ? path.starts_with(endpoint.path) : path == endpoint.path;
    if (hit) {
      ++matches;
      matching = &endpoint;
    }
  }
  require(matches <= 1, "a path matches two endpoints");

  const auto found = quorbel::route(quorbel::agent_endpoints(), raw);
  require(found.has_value() == (matching != nullptr), "route disagrees on whether a path matches");
  if (!found) return 0;
  require(found->endpoint == matching, "route reached another endpoint");
  if (matching->prefix()) {
    require(std::string(matching->path) + found->rest == path,
            "the variable part is not the rest of the decoded path");
  } else {
    require(found->rest.empty(), "a fixed endpoint got a variable part");
  }
  if (matching->path == "/replstart/") {
    require(matching->handler == &quorbel::reply_of<quorbel::replstart>,
            "/replstart/ reaches another handler");
  }
  return 0;
}
