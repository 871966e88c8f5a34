// One page load in a fresh headless browser, chromium or firefox, through
// tests/browser/driver/run.mjs (puppeteer-core under node): the browser's
// process ends with each visit, and what the page showed comes back parsed.
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace quorbel::testing {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The browsers the tests run in, by the names the driver takes.
inline const std::vector<std::string> BROWSERS = {"chromium", "firefox"};

// The permission a person gives or refuses in the browser's prompt when a
// public page asks to reach this computer (a loopback address), as both
// chromium and firefox name it.
inline constexpr const char* LOOPBACK_PERMISSION = "loopback-network";

// One thing the driver does in the page once it loaded and the visit's
// wait_for held (driver/run.mjs describes each).
struct Step {
  std::string action{};    // the driver's name for it: "wait_for", "evaluate", ...
  std::string argument{};  // the expression, file, key, count or selector
  std::string text{};      // a file's new content; axe-core's tags, comma-separated

  // Polls the JavaScript expression until it holds.
  static Step wait_for(std::string js) { return {"wait_for", std::move(js)}; }
  // The JavaScript expression's value, as a string, in StepSeen::value.
  static Step evaluate(std::string js) { return {"evaluate", std::move(js)}; }
  static Step sleep(std::chrono::milliseconds pause) {
    return {"sleep", std::to_string(pause.count())};
  }
  // Replaces the file's content at once (a fake adb's device list, say).
  static Step write(const fs::path& file, std::string text) {
    return {"write", file.string(), std::move(text)};
  }
  // A key pressed on the keyboard, in the focused element: "Enter", "Space".
  static Step press(std::string key) { return {"press", std::move(key)}; }
  // Waits until `count` more requests for the visit's url have been answered.
  static Step requests(int count) { return {"requests", std::to_string(count)}; }
  // axe-core's check for the rules of the tags: one line per violation.
  static Step axe(std::string tags) { return {"axe", "", std::move(tags)}; }
  // What puppeteer's ARIA query finds, as "tag#id" words: "[role=\"status\"]".
  static Step aria(std::string selector) { return {"aria", std::move(selector)}; }
  // prefers-reduced-motion as the page sees it: "reduce" or "no-preference".
  static Step motion(std::string value) { return {"motion", std::move(value)}; }
};

struct StepSeen {
  long at_ms = 0;     // when it ended, in milliseconds since the page was asked for
  std::string value;  // what it gave
};

struct RequestSeen {
  long at_ms = 0;  // when the browser sent it, as StepSeen::at_ms
  std::string url;
};

struct Visit {
  std::string url{};
  // A JavaScript expression in the page; the visit ends once it holds (after
  // the load event).
  std::string wait_for = "true";
  // Host names that lead to 127.0.0.1 (no other name resolves).
  std::vector<std::string> names{};
  // HOST:PORT whose pages count as public, so that their requests to this
  // computer need the user's permission.
  std::string public_address{};
  // "NAME=granted" or "NAME=denied" for the page's origin, set before it loads.
  std::string permission{};
  // Where a screenshot of the window (1280x1000) goes, if anywhere.
  fs::path screenshot{};
  // Done in order after wait_for held, before the visit ends.
  std::vector<Step> steps{};
};

struct PageSeen {
  bool finished = false;                // false: the driver was killed at the time limit
  std::string error;                    // the driver's, when it could not do the visit
  bool unsupported = false;             // the browser does not know the permission asked for
  std::string version;                  // the browser's name and version
  long status = 0;                      // the HTTP status of the page's answer
  std::string dom;                      // the document's markup at the end
  std::vector<std::string> console;     // the page's console messages and errors
  std::vector<std::string> violations;  // Content-Security-Policy violations
  std::string driver_err;               // what the driver and browser wrote on stderr
  std::vector<StepSeen> steps;          // one for each step done, also when a later one failed
  std::vector<RequestSeen> requests;    // every request the page made, in order

  bool ok() const { return finished && error.empty(); }
  // For failure messages: the error, and what was written on stderr.
  std::string said() const;
};

class BrowserDriver {
 public:
  explicit BrowserDriver(std::string browser);

  // Why visits cannot run on this machine (the browser or node is missing),
  // or nothing.
  std::optional<std::string> missing() const { return missing_; }
  const std::string& browser() const { return browser_; }

  // Loads the page in a fresh browser with a fresh profile under `scratch`.
  PageSeen visit(const Visit& visit, const fs::path& scratch,
                 std::chrono::milliseconds limit = 150s);

 private:
  std::string browser_;
  fs::path executable_;
  std::optional<std::string> missing_;
  int runs_ = 0;
};

}  // namespace quorbel::testing
