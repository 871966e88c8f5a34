// The agent as a real browser sees it: headless chromium loads a page from
// another origin (plain HTTP, HTTPS, and HTTPS from a public address), and the
// page calls the agent with simple requests and with requests that need a
// CORS preflight. The page reports what it could read back to its own server.
#include <gtest/gtest.h>

#include <sstream>

#include "agent_fixture.hpp"
#include "agent_replies.hpp"
#include "command.hpp"
#include "files.hpp"
#include "page_server.hpp"

namespace quorbel::testing {
namespace {

using Call = std::vector<std::string>;

constexpr const char* USB_SERIAL = "R58M123ABC";
constexpr const char* DEVICE_LIST = "List of devices attached\nR58M123ABC\tdevice\n\n";

// One call of the agent from the page.
struct Request {
  std::string method;  // GET or POST
  bool json;           // with Content-Type: application/json, so preflighted
  std::string endpoint;
  std::string serial;  // appended to the endpoint by encodeURIComponent
  long status;
  std::string body;
  std::vector<Call> adb_calls;  // what the agent runs for it, in order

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
  };
  const Endpoint endpoints[] = {
      {"/ping/", "", ok_reply(), {}},
      {"/ucheck/", "", device_reply(USB_SERIAL), {{"devices"}}},
      {"/replstart/", "emulator-5554", "", companion_calls("emulator-5554")},
      {"/replstart/", "a b'c", "", companion_calls("a b'c")},
  };
  std::vector<Request> requests;
  for (const auto& [method, json] : {std::pair{"GET", false}, {"GET", true}, {"POST", true}}) {
    for (const auto& e : endpoints) {
      requests.push_back({method, json, e.endpoint, e.serial, 200, e.body, e.calls});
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
// its DOM and posts it to its own server. The picture /hold.gif is answered
// only after the report came, so the load event (and --dump-dom) waits.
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
<img src="/hold.gif" alt="">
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
})();
</script>
</body></html>
)";
}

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

// What chromium wrote on standard error, less its complaints about the
// missing D-Bus, which a headless machine does not have.
std::string chromium_said(const std::string& err) {
  std::string kept;
  std::istringstream lines(err);
  for (std::string line; std::getline(lines, line);) {
    if (line.find("dbus") == std::string::npos) kept += line + "\n";
  }
  return kept;
}

struct Origin {
  const char* what;
  std::string url;
  unsigned short port;
  bool tls;
  std::vector<std::string> flags;
};

class Browser : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto found = find_program("chromium");
    if (!found) GTEST_SKIP() << "chromium is not installed (Debian package chromium)";
    chromium_ = *found;
  }

  // Loads `url` in a fresh headless chromium and returns its DOM dump.
  CommandResult load(const std::string& url, const std::vector<std::string>& flags,
                     const fs::path& dir) {
    const fs::path profile = dir / "profile";
    const fs::path home = dir / "home";
    fs::create_directories(profile);
    fs::create_directories(home);
    std::vector<std::string> argv = {
        chromium_.string(), "--headless", "--no-sandbox", "--disable-gpu", "--disable-quic",
        "--no-first-run", "--disable-background-networking", "--disable-component-update",
        "--disable-sync", "--user-data-dir=" + profile.string(), "--ignore-certificate-errors",
        // No name but public.test resolves.
        "--host-resolver-rules=MAP public.test 127.0.0.1, EXCLUDE 127.0.0.1, MAP * ~NOTFOUND",
        "--timeout=90000"};
    argv.insert(argv.end(), flags.begin(), flags.end());
    argv.push_back("--dump-dom");
    argv.push_back(url);
    return run_command(argv, 150s, {.env = {"HOME=" + home.string(), "TMPDIR=" + dir.string()}});
  }

  fs::path chromium_;
};

TEST_F(Browser, PageFromAnotherOriginReadsEveryReplyAndEachRequestRunsOnce) {
  const Origin origins[] = {
      {"plain HTTP on loopback", "http://127.0.0.1:9000/", 9000, false, {}},
      {"HTTPS on loopback", "https://127.0.0.1:9443/", 9443, true, {}},
      // A public page: the user's Local Network Access permission is granted
      // by switching the check off.
      {"HTTPS from a public address",
       "https://public.test:9443/",
       9443,
       true,
       {"--ip-address-space-overrides=127.0.0.1:9443=public",
        "--disable-features=LocalNetworkAccessChecks"}},
  };
  const std::vector<Request> requests = page_requests();
  std::vector<Call> all_calls;
  for (const auto& r : requests)
    all_calls.insert(all_calls.end(), r.adb_calls.begin(), r.adb_calls.end());

  PortLock port;
  for (const auto& origin : origins) {
    SCOPED_TRACE(origin.what);
    ToolsFolder tools;
    tools.fake_adb("if [ \"$1\" = devices ]; then printf '" + std::string(DEVICE_LIST) +
                   "'; fi\nexit 0\n");
    std::optional<PageServer::Tls> tls;
    if (origin.tls) tls = make_certificate(tools.scratch());
    PageServer server(origin.port, page(requests), tls);
    Agent agent(tools);

    const CommandResult browser = load(origin.url, origin.flags, tools.scratch());
    ASSERT_TRUE(browser.finished) << "chromium did not end in time and was killed";
    EXPECT_EQ(browser.status, 0) << chromium_said(browser.err);
    const auto report = server.report();
    ASSERT_TRUE(report.has_value()) << "the page posted no report; it asked for:\n"
                                    << server.requests() << "chromium said:\n"
                                    << chromium_said(browser.err);
    // The DOM was dumped after the load event, which waited for the report.
    EXPECT_NE(browser.out.find(*report), std::string::npos) << browser.out;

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
    // preflight ran nothing.
    EXPECT_EQ(tools.calls("adb"), all_calls);
  }
}

}  // namespace
}  // namespace quorbel::testing
