#include "browser_driver.hpp"

#include <signal.h>

#include <boost/property_tree/json_parser.hpp>
#include <boost/property_tree/ptree.hpp>
#include <sstream>

#include "command.hpp"
#include "files.hpp"
#include "service/base/json.hpp"

namespace quorbel::testing {

namespace {

namespace pt = boost::property_tree;

// The Debian package each browser comes in, and the programs it installs.
struct Install {
  const char* browser;
  const char* package;
  std::vector<std::string> programs;
};
const Install INSTALLS[] = {
    {"chromium", "chromium", {"chromium"}},
    {"firefox", "firefox-esr", {"firefox-esr", "firefox"}},
};

std::vector<std::string> strings_at(const pt::ptree& tree, const std::string& key) {
  std::vector<std::string> values;
  if (const auto list = tree.get_child_optional(key)) {
    for (const auto& [name, value] : *list) values.push_back(value.get_value<std::string>());
  }
  return values;
}

// The browser's process group that the driver named on its first line of
// standard error ("browser-pid N"), if it did.
std::optional<pid_t> browser_group(const std::string& err) {
  std::istringstream lines(err);
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind("browser-pid ", 0) == 0) {
      try {
        const pid_t pid = std::stoi(line.substr(12));
        if (pid > 1) return pid;
      } catch (const std::exception&) {
      }
    }
  }
  return std::nullopt;
}

// The steps as the driver reads them: a JSON array of objects.
std::string steps_json(const std::vector<Step>& steps) {
  std::string json = "[";
  for (const auto& step : steps) {
    json += json.size() == 1 ? "\n" : ",\n";
    json += "{\"do\": " + json_string(step.action);
    if (step.action == "write") {
      json += ", \"file\": " + json_string(step.argument) + ", \"text\": " + json_string(step.text);
    } else if (step.action == "axe") {
      json += ", \"tags\": [";
      std::istringstream tags(step.text);
      bool first = true;
      for (std::string tag; std::getline(tags, tag, ',');) {
        json += (first ? "" : ", ") + json_string(tag);
        first = false;
      }
      json += "]";
    } else {
      const char* name = step.action == "sleep"      ? "ms"
                         : step.action == "press"    ? "key"
                         : step.action == "requests" ? "count"
                         : step.action == "aria"     ? "selector"
                         : step.action == "motion"   ? "value"
                                                     : "js";
      json += ", \"" + std::string(name) + "\": " + json_string(step.argument);
    }
    json += "}";
  }
  return json + "\n]\n";
}

}  // namespace

std::string PageSeen::said() const {
  std::string text = finished ? "" : "the driver was killed at its time limit\n";
  if (!error.empty()) text += "error: " + error + "\n";
  for (const auto& line : console) text += "console " + line + "\n";
  return text + driver_err;
}

BrowserDriver::BrowserDriver(std::string browser) : browser_(std::move(browser)) {
  if (std::string(QUORBEL_NODE).empty()) {
    missing_ =
        "node 18 or newer with npm was not found when the build was configured (dev/test "
        "installs Debian's nodejs and npm when they are missing)";
    return;
  }
  for (const auto& install : INSTALLS) {
    if (browser_ != install.browser) continue;
    for (const auto& program : install.programs) {
      if (const auto found = find_program(program)) {
        executable_ = *found;
        return;
      }
    }
    missing_ = browser_ + " is not installed (Debian package " + install.package + ")";
    return;
  }
  missing_ = "no browser is called " + browser_;
}

PageSeen BrowserDriver::visit(const Visit& visit, const fs::path& scratch,
                              std::chrono::milliseconds limit) {
  const fs::path dir = scratch / (browser_ + "-" + std::to_string(++runs_));
  fs::create_directories(dir / "home");
  // The driver's own time limits end the visit first, at a third of ours for
  // each step and two thirds for the whole run.
  const auto step = std::chrono::duration_cast<std::chrono::milliseconds>(limit / 3);
  std::vector<std::string> argv = {QUORBEL_NODE,   QUORBEL_BROWSER_DRIVER,
                                   "--browser",    browser_,
                                   "--executable", executable_.string(),
                                   "--profile",    (dir / "profile").string(),
                                   "--url",        visit.url,
                                   "--wait-for",   visit.wait_for,
                                   "--timeout-ms", std::to_string(step.count())};
  for (const auto& name : visit.names) {
    argv.push_back("--resolve");
    argv.push_back(name);
  }
  if (!visit.public_address.empty()) {
    argv.push_back("--public");
    argv.push_back(visit.public_address);
  }
  if (!visit.permission.empty()) {
    argv.push_back("--permission");
    argv.push_back(visit.permission);
  }
  if (!visit.screenshot.empty()) {
    argv.push_back("--screenshot");
    argv.push_back(visit.screenshot.string());
  }
  if (!visit.steps.empty()) {
    const fs::path steps = dir / "steps.json";
    write_file(steps, steps_json(visit.steps));
    argv.push_back("--steps");
    argv.push_back(steps.string());
  }
  const CommandResult run = run_command(
      argv, limit, {.env = {"HOME=" + (dir / "home").string(), "TMPDIR=" + dir.string()}});

  PageSeen seen;
  seen.finished = run.finished;
  seen.driver_err = run.err;
  if (!run.finished) {
    // The browser leads a process group of its own, which the driver's
    // group did not take with it.
    if (const auto group = browser_group(run.err)) kill(-*group, SIGKILL);
    seen.error = "no answer from the driver in time";
    return seen;
  }
  pt::ptree result;
  try {
    std::istringstream text(run.out);
    pt::read_json(text, result);
  } catch (const pt::json_parser_error& error) {
    seen.error =
        "the driver printed no result (exit status " + std::to_string(run.status) + "): " + run.out;
    return seen;
  }
  seen.error = result.get<std::string>("error", "");
  seen.unsupported = result.get<bool>("unsupported", false);
  seen.version = result.get<std::string>("version", "");
  seen.status = result.get<long>("status", 0);
  seen.dom = result.get<std::string>("dom", "");
  seen.console = strings_at(result, "console");
  seen.violations = strings_at(result, "violations");
  if (const auto steps = result.get_child_optional("steps")) {
    for (const auto& [name, step] : *steps) {
      seen.steps.push_back({step.get<long>("at_ms", 0), step.get<std::string>("value", "")});
    }
  }
  if (const auto requests = result.get_child_optional("requests")) {
    for (const auto& [name, request] : *requests) {
      seen.requests.push_back({request.get<long>("at_ms", 0), request.get<std::string>("url", "")});
    }
  }
  if (seen.error.empty() && run.status != 0) {
    seen.error = "the driver ended with status " + std::to_string(run.status);
  }
  return seen;
}

}  // namespace quorbel::testing
