// The agent as a real browser sees it, in chromium and in firefox: a page
// from another origin (plain HTTP, HTTPS, and HTTPS that the browser counts
// as public) calls every endpoint the page uses, with simple requests and
// with requests that need a CORS preflight, and reports what it could read
// back to its own server. A public page reaches this computer only once the
// person has allowed it in the browser's local network prompt; refused, the
// agent gets nothing.
#include <gtest/gtest.h>

#include <sstream>

#include "agent_fixture.hpp"
#include "agent_replies.hpp"
#include "browser_driver.hpp"
#include "command.hpp"
#include "files.hpp"
#include "page_server.hpp"

namespace quorbel::testing {
namespace {

using Call = std::vector<std::string>;

constexpr const char* DEVICE_LIST =
    "List of devices attached\nemulator-5554\tdevice\nR58M123ABC\tdevice\n\n";

// One call of the agent from the page.
struct Request {
  std::string method;  // GET or POST
  bool json;           // with Content-Type: application/json, so preflighted
  std::string endpoint;
  std::string serial;  // appended to the endpoint by encodeURIComponent
  long status;
  std::string body;
  std::vector<Call> adb_calls;  // what the agent runs for it, in order
  std::string script;           // the emulator script it runs, if any

  std::string path() const { return endpoint + url_encode(serial); }
  std::string label() const {
    return method + (json ? " (JSON, preflighted) " : " (simple) ") + path();
  }
};

std::vector<Call> companion_calls(const std::string& serial) {
  std::vector<Call> calls = {{"-s", serial, "forward", "tcp:8001", "tcp:8001"}};
  if (serial.rfind("emulator", 0) == 0) {
    calls.push_back({"-s", serial, "shell", "input", "keyevent", "82"});
  }
  calls.push_back({"-s", serial, "shell", "am", "start", "-a", "android.intent.action.VIEW", "-n",
                   "org.quorbel.companion/.Screen1", "--ez", "rundirect", "true"});
  return calls;
}

std::vector<Request> page_requests() {
  struct Endpoint {
    std::string endpoint;
    std::string serial;
    std::string body;
    std::vector<Call> calls;
    std::string script;
  };
  const Endpoint endpoints[] = {
      {"/ping/", "", ok_reply(), {}, ""},
      {"/ucheck/", "", device_reply("R58M123ABC"), {{"devices"}}, ""},
      {"/echeck/", "", device_reply("emulator-5554"), {{"devices"}}, ""},
      {"/replstart/", "emulator-5554", "", companion_calls("emulator-5554"), ""},
      {"/replstart/", "a b'c", "", companion_calls("a b'c"), ""},
      {"/start/", "", "", {}, "run-emulator"},
      {"/reset/", "", ok_reply(), {{"kill-server"}}, "kill-emulator"},
  };
  std::vector<Request> requests;
  for (const auto& [method, json] : {std::pair{"GET", false}, {"GET", true}, {"POST", true}}) {
    for (const auto& e : endpoints) {
      requests.push_back({method, json, e.endpoint, e.serial, 200, e.body, e.calls, e.script});
    }
  }
  return requests;
}

std::string js_string(const std::string& text) {
  std::string quoted = "\"";
  for (const char c : text) {
    if (c == '"' || c == '\\') quoted += '\\';
    quoted += c;
  }
  return quoted + "\"";
}

// The page: calls the agent one request after the other, shows the report in
// its DOM, posts it to its own server, and then marks its body done.
// Each report line: label, status (or "failed"), body, the last two as
// encodeURIComponent gives them.
std::string page(const std::vector<Request>& requests) {
  std::string list;
  for (const auto& r : requests) {
    list += "  [" + js_string(r.method) + ", " + (r.json ? "true" : "false") + ", " +
            js_string(r.endpoint) + ", " + js_string(r.serial) + ", " + js_string(r.label()) +
            "],\n";
  }
  return R"(<!doctype html>
<html><head><meta charset="utf-8"><title>Quorbel page</title></head>
<body>
<pre id="report"></pre>
<script>
const AGENT = "http://127.0.0.1:8004";
const REQUESTS = [
)" + list +
         R"(];
async function call([method, json, endpoint, serial, label]) {
  const init = {method, cache: "no-store", signal: AbortSignal.timeout(20000)};
  if (json) {
    init.headers = {"Content-Type": "application/json"};
    if (method === "POST") init.body = "{}";
  }
  try {
    const response = await fetch(AGENT + endpoint + encodeURIComponent(serial), init);
    const body = await response.text();
    return [label, response.status, encodeURIComponent(body)].join("\t");
  } catch (error) {
    return [label, "failed", encodeURIComponent(String(error))].join("\t");
  }
}
(async () => {
  const lines = [];
  for (const request of REQUESTS) lines.push(await call(request));
  const report = lines.join("\n");
  document.getElementById("report").textContent = report;
  await fetch("/report", {method: "POST", body: report});
  document.body.dataset.done = "yes";
})();
</script>
</body></html>
)";
}
constexpr const char* PAGE_DONE = R"(document.body.dataset.done === "yes")";

std::string percent_decode(const std::string& text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size()) {
      out += static_cast<char>(std::stoi(text.substr(i + 1, 2), nullptr, 16));
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

struct Reading {
  std::string status;  // a number, or "failed"
  std::string body;
};

std::map<std::string, Reading> parse_report(const std::string& report) {
  std::map<std::string, Reading> readings;
  std::istringstream lines(report);
  for (std::string line; std::getline(lines, line);) {
    const auto first = line.find('\t');
    const auto second = line.find('\t', first + 1);
    if (first == std::string::npos || second == std::string::npos) continue;
    readings[line.substr(0, first)] = {line.substr(first + 1, second - first - 1),
                                       percent_decode(line.substr(second + 1))};
  }
  return readings;
}

// A certificate for 127.0.0.1 and public.test, made by openssl.
PageServer::Tls make_certificate(const fs::path& dir) {
  const fs::path key = dir / "key.pem";
  const fs::path cert = dir / "cert.pem";
  const CommandResult made = run_command(
      {"openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
       "-nodes", "-keyout", key.string(), "-out", cert.string(), "-days", "2", "-subj",
       "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1,DNS:public.test"},
      60s);
  if (!made.ok()) throw std::runtime_error("openssl could not make a certificate: " + made.err);
  return {read_file(key), read_file(cert)};
}

// The page's origin, and how the browser treats it.
struct Origin {
  const char* what;
  std::string url;
  unsigned short port;
  bool tls;
  // The address whose pages the browser counts as public, and what the
  // person answered in the browser's local network prompt.
  std::string public_address;
  std::string permission;
};

const Origin PUBLIC_ALLOWED = {"HTTPS from a public address, the person allowed it",
                               "https://public.test:9443/",
                               9443,
                               true,
                               "127.0.0.1:9443",
                               std::string(LOOPBACK_PERMISSION) + "=granted"};
const Origin PUBLIC_REFUSED = {"HTTPS from a public address, the person refused it",
                               "https://public.test:9443/",
                               9443,
                               true,
                               "127.0.0.1:9443",
                               std::string(LOOPBACK_PERMISSION) + "=denied"};

// Why the public cases cannot run: the browser does not know the local
// network permission. Only a firefox from before its local network checks
// may lack it; chromium has had it since its checks came (142).
bool lacks_permission(const std::string& browser, const PageSeen& seen) {
  return seen.unsupported && browser == "firefox";
}
std::string no_permission(const PageSeen& seen) {
  return seen.version + " has no local network permission (" + LOOPBACK_PERMISSION +
         ") to answer: " + seen.error;
}

class Browser : public ::testing::TestWithParam<std::string> {
 protected:
  void SetUp() override {
    if (const auto missing = driver.missing()) GTEST_SKIP() << *missing;
  }

  // Serves the page from `origin` to a fresh browser; returns what the page
  // reported, and the visit.
  struct Outcome {
    PageSeen seen;
    std::optional<std::string> report;
    std::string asked;  // what the page's server was asked for
  };
  Outcome load(const Origin& origin, const std::vector<Request>& requests,
               const ToolsFolder& tools) {
    std::optional<PageServer::Tls> tls;
    if (origin.tls) tls = make_certificate(tools.scratch());
    PageServer server(origin.port, page(requests), tls);
    Outcome outcome;
    outcome.seen = driver.visit({.url = origin.url,
                                 .wait_for = PAGE_DONE,
                                 .names = {"public.test"},
                                 .public_address = origin.public_address,
                                 .permission = origin.permission},
                                tools.scratch());
    outcome.report = server.report();
    outcome.asked = server.requests();
    return outcome;
  }

  // A fake adb that lists an emulator and a phone, and fake emulator scripts.
  static void fake_tools(const ToolsFolder& tools) {
    tools.fake_adb("if [ \"$1\" = devices ]; then printf '" + std::string(DEVICE_LIST) +
                   "'; fi\nexit 0\n");
    tools.fake_script("run-emulator", "exit 0\n");
    tools.fake_script("kill-emulator", "exit 0\n");
  }

  BrowserDriver driver{GetParam()};
  PortLock port;
};

TEST_P(Browser, PageFromAnotherOriginReadsEveryReplyAndEachRequestRunsOnce) {
  const Origin origins[] = {
      {"plain HTTP on loopback", "http://127.0.0.1:9000/", 9000, false, "", ""},
      {"HTTPS on loopback", "https://127.0.0.1:9443/", 9443, true, "", ""},
      PUBLIC_ALLOWED,  // last: a browser without the permission skips it
  };
  const std::vector<Request> requests = page_requests();
  std::vector<Call> all_calls;
  std::size_t started = 0;
  std::size_t stopped = 0;
  for (const auto& r : requests) {
    all_calls.insert(all_calls.end(), r.adb_calls.begin(), r.adb_calls.end());
    started += r.script == "run-emulator" ? 1 : 0;
    stopped += r.script == "kill-emulator" ? 1 : 0;
  }

  for (const auto& origin : origins) {
    SCOPED_TRACE(origin.what);
    ToolsFolder tools;
    fake_tools(tools);
    Agent agent(tools);
    const auto [seen, report, asked] = load(origin, requests, tools);
    if (lacks_permission(GetParam(), seen)) GTEST_SKIP() << no_permission(seen);
    ASSERT_TRUE(seen.ok()) << seen.said();
    ASSERT_TRUE(report.has_value()) << "the page posted no report; it asked for:\n" << asked;
    EXPECT_EQ(seen.status, 200);
    EXPECT_NE(seen.dom.find(*report), std::string::npos) << seen.dom;

    const auto readings = parse_report(*report);
    EXPECT_EQ(readings.size(), requests.size()) << *report;
    for (const auto& r : requests) {
      const auto found = readings.find(r.label());
      if (found == readings.end()) {
        ADD_FAILURE() << r.label() << ": missing from the report:\n" << *report;
        continue;
      }
      EXPECT_EQ(found->second.status, std::to_string(r.status))
          << r.label() << ": " << found->second.body;
      EXPECT_EQ(found->second.body, r.body) << r.label();
    }
    // Each request ran its commands once, in the order of the requests; a
    // preflight ran nothing. The scripts take no arguments.
    EXPECT_EQ(tools.calls("adb"), all_calls);
    EXPECT_EQ(tools.calls("run-emulator"), std::vector<Call>(started, Call{}));
    EXPECT_EQ(tools.calls("kill-emulator"), std::vector<Call>(stopped, Call{}));
  }
}

// Refused in the prompt, the public page's requests fail in the browser
// before any of them reaches the agent: adb and the scripts never run, and
// the page reads no answer to /ping/ (which runs nothing) either.
TEST_P(Browser, PublicPageRefusedByThePersonReachesNothing) {
  const std::vector<Request> requests = page_requests();
  ToolsFolder tools;
  fake_tools(tools);
  Agent agent(tools);
  const auto [seen, report, asked] = load(PUBLIC_REFUSED, requests, tools);
  if (lacks_permission(GetParam(), seen)) GTEST_SKIP() << no_permission(seen);
  ASSERT_TRUE(seen.ok()) << seen.said();
  ASSERT_TRUE(report.has_value()) << "the page posted no report; it asked for:\n" << asked;

  const auto readings = parse_report(*report);
  EXPECT_EQ(readings.size(), requests.size()) << *report;
  for (const auto& [label, reading] : readings) {
    EXPECT_EQ(reading.status, "failed") << label << " got an answer: " << reading.body;
    // Refused at once: a TypeError, not the page's own time limit running
    // out on a prompt nobody answered.
    EXPECT_EQ(reading.body.rfind("TypeError", 0), 0u) << label << ": " << reading.body;
  }
  EXPECT_TRUE(tools.calls("adb").empty());
  EXPECT_TRUE(tools.calls("run-emulator").empty());
  EXPECT_TRUE(tools.calls("kill-emulator").empty());
}

std::string browser_name(const ::testing::TestParamInfo<std::string>& info) {
  return info.param;
}

INSTANTIATE_TEST_SUITE_P(Each, Browser, ::testing::ValuesIn(BROWSERS), browser_name);

}  // namespace
}  // namespace quorbel::testing
