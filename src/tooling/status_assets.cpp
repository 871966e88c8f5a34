#include "tooling/status_assets.hpp"

namespace quorbel {

// Every text from adb or a device goes into the page as textContent, never
// as markup. The page asks again two seconds after each answer while it is
// visible, and stops while its tab is hidden.
const std::string_view STATUS_SCRIPT = R"js("use strict";
(function () {
  var PERIOD_MS = 2000;
  var timer = null;
  var busy = false;

  function el(tag, text, className) {
    var node = document.createElement(tag);
    if (text !== undefined) node.textContent = text;
    if (className) node.className = className;
    return node;
  }
  function row(cells, classes) {
    var tr = el("tr");
    cells.forEach(function (text, i) {
      tr.appendChild(el("td", text, classes && classes[i]));
    });
    return tr;
  }
  function table(headings, rows) {
    var t = el("table");
    var head = el("thead");
    var tr = el("tr");
    headings.forEach(function (h) { tr.appendChild(el("th", h)); });
    head.appendChild(tr);
    t.appendChild(head);
    var body = el("tbody");
    rows.forEach(function (r) { body.appendChild(r); });
    t.appendChild(body);
    return t;
  }
  function dl(pairs) {
    var list = el("dl");
    pairs.forEach(function (p) {
      list.appendChild(el("dt", p[0]));
      list.appendChild(el("dd", p[1]));
    });
    return list;
  }
  function section(id, title) {
    var s = el("section");
    s.id = id;
    s.appendChild(el("h2", title));
    return s;
  }
  function problem(text) { return el("p", text, "problem"); }
  function yesNo(flag) { return flag ? "yes" : "no"; }

  function companionText(c) {
    if (!c.asked) return "not asked: the device is not ready";
    if (!c.answered) return "no answer: " + c.note;
    if (!c.installed) return "not installed";
    return c.version ? "installed, version " + c.version : "installed";
  }
  function transportText(d) {
    var parts = [];
    if (d.usb) parts.push("usb " + d.usb);
    if (d.transport_id) parts.push("transport " + d.transport_id);
    return parts.length ? parts.join(", ") : "-";
  }

  function devices(facts) {
    var d = facts.devices;
    var s = section("devices", "Devices");
    if (!d.answered) s.appendChild(problem("adb devices: " + d.note));
    var p = el("p");
    p.appendChild(document.createTextNode("/ucheck/ and /utest/ report: " +
        (d.ucheck === null ? "no device" : d.ucheck)));
    p.appendChild(el("br"));
    p.appendChild(document.createTextNode("/echeck/ reports: " +
        (d.echeck === null ? "no emulator" : d.echeck)));
    s.appendChild(p);
    if (d.list.length === 0) {
      if (d.answered) s.appendChild(el("p", "adb lists no device."));
      return s;
    }
    var rows = d.list.map(function (x) {
      return row([x.serial, x.state, x.model || "-", transportText(x), x.advice,
                  companionText(x.companion)],
                 [null, null, null, null, "verdict-" + x.verdict, null]);
    });
    s.appendChild(table(["Serial", "State", "Model", "Transport", "What the agent makes of it",
                         "Companion app (" + d.companion_package + ")"], rows));
    return s;
  }
  function emulator(facts) {
    var e = facts.emulator;
    var s = section("emulator", "Emulator");
    if (!e.answered) {
      s.appendChild(problem("run-emulator --check: " + e.note));
      return s;
    }
    s.appendChild(el("p", e.would_start ? "What /start/ would do:" : "Why /start/ would fail:"));
    s.appendChild(el("pre", e.text));
    return s;
  }
  function adb(facts) {
    var a = facts.adb;
    var s = section("adb", "adb");
    if (!a.answered) {
      s.appendChild(problem("adb version: " + a.note));
      return s;
    }
    s.appendChild(dl([["Runs", a.source || "an adb the agent does not know"],
                      ["Version", a.version],
                      ["Installed as", a.installed_as || "adb does not say"]]));
    return s;
  }
  function agent(facts) {
    var g = facts.agent;
    var s = section("agent", "Agent");
    s.appendChild(dl([["Version", g.version], ["Architecture", g.architecture],
                      ["Tools folder", g.tools_folder]]));
    s.appendChild(table(["Tool", "Path", "Exists", "Executable"], g.tools.map(function (t) {
      return row([t.name, t.path, yesNo(t.exists), yesNo(t.executable)]);
    })));
    return s;
  }

  function show(facts) {
    var main = document.getElementById("status");
    var fresh = el("main");
    fresh.id = "status";
    [devices, emulator, adb, agent].forEach(function (part) {
      fresh.appendChild(part(facts));
    });
    main.replaceWith(fresh);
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
    fetch("/status.json", {cache: "no-store"}).then(function (response) {
      if (!response.ok) throw new Error("status " + response.status);
      return response.json();
    }).then(show, function (error) { lost(error.message); }).then(function () {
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
