// Which handler a request path reaches. The path arrives as the client sent
// it, without its query; percent-escapes are decoded here, before comparing.
#pragma once

#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "service/locations.hpp"
#include "service/reply.hpp"

namespace quorbel {

// What a handler gives: the reply, or none to close the connection without
// an answer (the agent is being interrupted and its commands were ended).
using Outcome = std::optional<Reply>;

// A handler gets the tool paths and, for a prefix endpoint, the rest of the path.
using Handler = Outcome (*)(const ToolPaths& tools, const std::string& rest);

// Takes a deferred request's outcome, once, from any thread.
using Responder = std::function<void(Outcome)>;
using DeferredHandler = void (*)(const ToolPaths& tools, const std::string& rest,
                                 Responder respond);

// How a request to an endpoint is served.
enum class Serving {
  AT_ONCE,   // answered on the loop without running anything; the reply never
             // changes, so the frame makes it once, at start
  COMMANDS,  // runs outside commands, which may take from milliseconds to
             // minutes, on one of the command workers, in turn
  AHEAD,     // runs outside commands at once, never waiting behind the
             // command workers (stopping what the others may wait for)
  DEFERRED,  // its deferred handler starts the work and answers later
};

struct Endpoint {
  std::string_view path;  // begins with "/"; all but the status page's files end with "/"
  bool prefix;            // true: the path is followed by a variable part
  Serving serving;
  Handler handler;
  // True for the status page's own paths: only a browser tab of this computer
  // may read them (the Host is checked), and no cross-origin pair is sent.
  bool this_computer_only = false;
  // For DEFERRED: called on the loop; must return at once and call the
  // responder exactly once, later, from any thread.
  DeferredHandler deferred = nullptr;
};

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
