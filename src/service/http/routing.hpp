// Which endpoint a request path reaches. The path arrives as the client sent
// it, without its query; percent-escapes are decoded here, before comparing.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "service/base/endpoint.hpp"

namespace quorbel {

struct Route {
  const Endpoint* endpoint;
  std::string rest;  // the decoded variable part of a prefix endpoint
};

// "%HH" with two hex digits becomes that byte; a "%" without two hex digits
// stays as it is. "+" is not a blank in a path.
std::string percent_decode(std::string_view text);

// The one endpoint that `raw_path` reaches, or none. A fixed path must match
// exactly; a prefix endpoint takes everything after its path, "/" included.
std::optional<Route> route(std::span<const Endpoint> endpoints, std::string_view raw_path);

}  // namespace quorbel
