// The status page's script and style sheet, served as files of their own:
// the page's Content-Security-Policy allows no inline script or style. Each is
// a file beside this header, status.js and status.css, built in byte for byte
// (cmake/embed_text.cmake; the build checks the script with node --check where
// node is found).
#pragma once

#include <string_view>

namespace quorbel {

// The page asks the agent for the page itself again, two seconds after each
// answer while it is visible and not paused, and stops while its tab is
// hidden. The answer is parsed as a document of its own (DOMParser runs none
// of its scripts) and laid over the page's main element node by node: an
// element with the same data-key (a device's row) or id stays the same node,
// its text and attributes changed in place, so keyboard focus and a screen
// reader's place survive a refresh. No text is ever made markup here, so the
// server's escaping is the only one, and the page's words about devices are
// written once, in status_html.
//
// What changed among the devices is said in the page's live region
// (#changes, role="status"): a device that came, one whose state changed and
// one that went away, each by the name and state words its row carries
// (data-name, data-state), and those rows are outlined until the next change.
// When adb's list could not be read (#devices-unread), that is said once, and
// the devices are compared with the last list that was read when one comes
// again: a look that failed is not a device that went away and came back.
// The button pauses the refresh and resumes it.
extern const std::string_view STATUS_SCRIPT;  // status.js
extern const std::string_view STATUS_STYLE;   // status.css

}  // namespace quorbel
