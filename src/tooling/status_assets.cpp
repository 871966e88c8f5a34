#include "tooling/status_assets.hpp"

namespace quorbel {

// The page asks the agent for the page itself again, two seconds after each
// answer while it is visible, and stops while its tab is hidden. The answer
// is parsed as a document of its own (DOMParser runs none of its scripts)
// and its nodes are moved into the page: no text is ever made markup here,
// so the server's escaping is the only one, and the page's words are written
// once, in status_html.
const std::string_view STATUS_SCRIPT = R"js("use strict";
(function () {
  var PERIOD_MS = 2000;
  var timer = null;
  var busy = false;

  function show(text) {
    var fresh = new DOMParser().parseFromString(text, "text/html").getElementById("status");
    if (fresh === null) throw new Error("the answer is not the status page");
    var nodes = document.createDocumentFragment();
    while (fresh.firstChild !== null) nodes.appendChild(document.adoptNode(fresh.firstChild));
    document.getElementById("status").replaceChildren(nodes);
    document.getElementById("updated").textContent =
        "What the agent sees, as of " + new Date().toLocaleTimeString() +
        "; the page looks again every two seconds.";
  }
  function lost(reason) {
    document.getElementById("updated").textContent =
        "The agent did not answer (" + reason + "); the page keeps trying.";
  }

  function schedule() {
    if (timer === null && !busy && document.visibilityState === "visible") {
      timer = setTimeout(refresh, PERIOD_MS);
    }
  }
  function refresh() {
    timer = null;
    busy = true;
    fetch("/", {cache: "no-store"}).then(function (response) {
      if (!response.ok) throw new Error("status " + response.status);
      return response.text();
    }).then(show).catch(function (error) { lost(error.message); }).then(function () {
      busy = false;
      schedule();
    });
  }
  document.addEventListener("visibilitychange", function () {
    if (document.visibilityState === "visible") {
      schedule();
    } else if (timer !== null) {
      clearTimeout(timer);
      timer = null;
    }
  });
  schedule();
})();
)js";

const std::string_view STATUS_STYLE = R"css(body {
  font-family: system-ui, sans-serif;
  margin: 1.5rem;
  color: #1b1b1b;
  background: #fafafa;
  line-height: 1.4;
}
h1 { font-size: 1.5rem; margin: 0 0 0.25rem; }
h2 { font-size: 1.15rem; margin: 1.5rem 0 0.5rem; border-bottom: 1px solid #ccc; }
#updated { color: #555; margin-top: 0; }
table { border-collapse: collapse; background: #fff; }
th, td { border: 1px solid #ccc; padding: 0.3rem 0.6rem; text-align: left; vertical-align: top; }
th { background: #eee; }
td:first-child { font-family: ui-monospace, monospace; }
dl { display: grid; grid-template-columns: max-content 1fr; gap: 0.2rem 1rem; }
dt { font-weight: 600; }
dd { margin: 0; font-family: ui-monospace, monospace; }
pre { background: #fff; border: 1px solid #ccc; padding: 0.5rem; white-space: pre-wrap; }
td[class^="verdict-"] { min-width: 14rem; }
.problem { color: #a40000; font-weight: 600; }
.verdict-reported_usb, .verdict-reported_emulator { background: #e3f4e1; }
.verdict-unauthorized, .verdict-no_permissions, .verdict-offline,
.verdict-serial_not_reported, .verdict-hidden_behind_earlier,
.verdict-other_state, .verdict-unknown { background: #fff3d6; }
)css";

}  // namespace quorbel
