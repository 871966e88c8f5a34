// An endpoint of the agent: its path, how a request to it is served, and its
// handler. The tooling writes the table; the frame serves it.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "service/base/locations.hpp"
#include "service/base/reply.hpp"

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
  AT_ONCE,      // answered on the loop without running anything; the reply
                // never changes, so the frame makes it once, at start
  COMMANDS,     // runs outside commands, which may take from milliseconds to
                // minutes, on one of the command workers, in turn
  OWN_WORKERS,  // runs outside commands at once, on workers of its own,
                // never waiting behind the command workers (it stops what
                // the others may wait for)
  DEFERRED,     // its deferred handler starts the work and answers later
};

// Whether the path is followed by a variable part.
enum class PathMatch {
  EXACT,   // the path alone
  PREFIX,  // the path and whatever follows it, handed to the handler
};

// Who may read the endpoint's replies.
enum class Audience {
  ANY_PAGE,       // a page of any origin: the cross-origin pair is sent
  THIS_COMPUTER,  // the status page's own paths: only a browser tab of this
                  // computer (the Host is checked), and no cross-origin pair
};

struct Endpoint {
  std::string_view path;  // begins with "/"; all but the status page's files end with "/"
  PathMatch match = PathMatch::EXACT;
  Serving serving = Serving::AT_ONCE;
  Handler handler = nullptr;  // for all but DEFERRED
  Audience audience = Audience::ANY_PAGE;
  // For DEFERRED: called on the loop; must return at once and call the
  // responder exactly once, later, from any thread.
  DeferredHandler deferred = nullptr;

  constexpr bool prefix() const { return match == PathMatch::PREFIX; }
  constexpr bool this_computer_only() const { return audience == Audience::THIS_COMPUTER; }
};

}  // namespace quorbel
