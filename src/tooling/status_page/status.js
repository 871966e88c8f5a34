"use strict";
(function () {
  var PERIOD_MS = 2000;
  var timer = null;
  var busy = false;
  var paused = false;
  var answering = true;
  var lastAnswer = new Date();  // the page came with the first look
  var marked = new Set();       // keys of the rows that came or changed last
  var known = null;             // the devices of the last list that was read
  var listWasRead = false;      // the page shows a list that was read
  var updated = document.getElementById("updated");
  var changes = document.getElementById("changes");
  var button = document.getElementById("pause");

  function at(date) {
    return date.toLocaleTimeString();
  }
  function sayWhen() {
    updated.textContent = paused
        ? "What the agent saw at " + at(lastAnswer) + "; the refresh is paused."
        : "What the agent sees, as of " + at(lastAnswer) +
              "; the page looks again every two seconds.";
  }

  // A node of the fresh page fits an old one when both are the same kind of
  // node and, for elements, of the same tag and key.
  function keyOf(node) {
    if (node.nodeType !== Node.ELEMENT_NODE) return null;
    return node.getAttribute("data-key") || node.id || null;
  }
  function fits(old, fresh) {
    return old.nodeType === fresh.nodeType && old.nodeName === fresh.nodeName &&
        keyOf(old) === keyOf(fresh);
  }
  function update(old, fresh) {
    if (old.nodeType !== Node.ELEMENT_NODE) {
      if (old.nodeValue !== fresh.nodeValue) old.nodeValue = fresh.nodeValue;
      return;
    }
    for (var i = old.attributes.length - 1; i >= 0; --i) {
      if (!fresh.hasAttribute(old.attributes[i].name)) old.removeAttribute(old.attributes[i].name);
    }
    for (var j = 0; j < fresh.attributes.length; ++j) {
      var attribute = fresh.attributes[j];
      if (old.getAttribute(attribute.name) !== attribute.value) {
        old.setAttribute(attribute.name, attribute.value);
      }
    }
    updateChildren(old, fresh);
  }
  // Keyed children are matched by key, the others in order; old children
  // that match nothing go first, so that the ones kept need not move.
  function updateChildren(parent, freshParent) {
    var olds = Array.prototype.slice.call(parent.childNodes);
    var keyed = new Map();
    olds.forEach(function (node) {
      if (keyOf(node) !== null) keyed.set(keyOf(node), node);
    });
    var kept = new Set();
    var next = 0;
    var pairs = Array.prototype.map.call(freshParent.childNodes, function (fresh) {
      var match = null;
      if (keyOf(fresh) !== null) {
        var old = keyed.get(keyOf(fresh));
        if (old !== undefined && !kept.has(old) && fits(old, fresh)) match = old;
      } else {
        for (var k = next; k < olds.length && match === null; ++k) {
          if (keyOf(olds[k]) === null && fits(olds[k], fresh)) {
            match = olds[k];
            next = k + 1;
          }
        }
      }
      if (match !== null) kept.add(match);
      return [match, fresh];
    });
    olds.forEach(function (node) {
      if (!kept.has(node)) parent.removeChild(node);
    });
    var place = parent.firstChild;
    pairs.forEach(function (pair) {
      var node = pair[0];
      if (node === null) {
        node = document.importNode(pair[1], true);
      } else {
        update(node, pair[1]);
      }
      if (node === place) {
        place = place.nextSibling;
      } else {
        parent.insertBefore(node, place);
      }
    });
  }

  function devices() {
    var found = new Map();
    document.querySelectorAll("#status [data-key][data-name]").forEach(function (row) {
      found.set(row.getAttribute("data-key"), {
        name: row.getAttribute("data-name"),
        state: row.getAttribute("data-state"),
        row: row,
      });
    });
    return found;
  }
  // The sentences for what changed; the rows that came or changed are kept
  // in `marked` until the next change.
  function whatChanged(before, after) {
    var said = [];
    var changed = new Set();
    after.forEach(function (now, key) {
      var then = before.get(key);
      if (then !== undefined && then.state === now.state) return;
      said.push(now.name + (then === undefined ? " is " : " is now ") + now.state + ".");
      changed.add(key);
    });
    before.forEach(function (then, key) {
      if (!after.has(key)) said.push(then.name + " went away.");
    });
    if (said.length > 0) marked = changed;
    after.forEach(function (now, key) {
      now.row.classList.toggle("changed", marked.has(key));
    });
    return said;
  }
  function listRead() {
    return document.getElementById("devices-unread") === null;
  }
  function announce(sentences) {
    if (sentences.length > 0) changes.textContent = sentences.join(" ");
  }

  function show(text) {
    var fresh = new DOMParser().parseFromString(text, "text/html").getElementById("status");
    if (fresh === null) throw new Error("the answer is not the status page");
    updateChildren(document.getElementById("status"), fresh);
    var said = [];
    if (listRead()) {
      said = whatChanged(known !== null ? known : new Map(), devices());
      known = devices();
      listWasRead = true;
    } else if (listWasRead) {
      said.push("adb's device list could not be read.");
      listWasRead = false;
    }
    if (!answering) said.unshift("The agent answers again.");
    answering = true;
    lastAnswer = new Date();
    sayWhen();
    announce(said);
  }
  function lost(reason) {
    updated.textContent = "The agent did not answer (" + reason +
        "); the page keeps trying. Its last answer came at " + at(lastAnswer) + ".";
    if (answering) announce(["The agent does not answer."]);
    answering = false;
  }

  function schedule() {
    if (timer === null && !busy && !paused && document.visibilityState === "visible") {
      timer = setTimeout(refresh, PERIOD_MS);
    }
  }
  function stop() {
    if (timer !== null) {
      clearTimeout(timer);
      timer = null;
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

  function label() {
    button.textContent = paused ? "Resume the refresh" : "Pause the refresh";
  }
  button.addEventListener("click", function () {
    paused = !paused;
    label();
    if (paused) {
      stop();
      sayWhen();
    } else if (!busy) {
      stop();
      refresh();
    }
  });
  document.addEventListener("visibilitychange", function () {
    if (document.visibilityState === "visible") {
      schedule();
    } else {
      stop();
    }
  });
  label();
  if (listRead()) {
    known = devices();
    listWasRead = true;
  }
  button.hidden = false;
  updated.textContent = "What the agent saw as this page loaded, at " + at(lastAnswer) +
      "; it looks again every two seconds.";
  schedule();
})();
