// What a page of another site can make a browser send to the status page:
// an image, script or fetch of another origin is refused with 403 before any
// command runs; a person following a link to the page, a typed address, the
// page's own requests and programs that send no fetch metadata are served.
// Every answer on the page's paths keeps the page's headers.
#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <sstream>
#include <string>
#include <vector>

#include "agent_fixture.hpp"
#include "files.hpp"
#include "http_head.hpp"
#include "status_fakes.hpp"
#include "tooling/commands/fd.hpp"

namespace quorbel::testing {
namespace {

const std::string PLAIN = "List of devices attached\nR58M\tdevice\n";
const std::string DETAILED = "List of devices attached\nR58M  device usb:1-1 model:X\n";

class PageGuard : public ::testing::Test {
 protected:
  PortLock port;
  ToolsFolder tools;
};

struct Fetch {
  const char* site;  // nullptr: no fetch metadata at all
  const char* mode;
  const char* dest;
};

std::vector<std::string> headers_for(const Fetch& fetch) {
  std::vector<std::string> headers = {"Host: 127.0.0.1:8004"};
  if (fetch.site == nullptr) return headers;
  headers.push_back(std::string("Sec-Fetch-Site: ") + fetch.site);
  headers.push_back(std::string("Sec-Fetch-Mode: ") + fetch.mode);
  headers.push_back(std::string("Sec-Fetch-Dest: ") + fetch.dest);
  return headers;
}

void expect_page_headers(const HttpReply& reply, const std::string& what) {
  EXPECT_EQ(reply.header("x-content-type-options"), "nosniff") << what;
  EXPECT_NE(reply.header("content-security-policy").find("default-src 'none'"), std::string::npos)
      << what;
  EXPECT_FALSE(reply.has("access-control-allow-origin")) << what;
}

TEST_F(PageGuard, OtherOriginsAreRefusedBeforeAnyCommandButALinkToThePage) {
  fake_status_adb(tools, PLAIN, DETAILED, "exit 0");
  Agent agent(tools);
  struct Case {
    const char* what;
    const char* method;
    const char* path;
    Fetch fetch;
    long status;
  };
  const Case cases[] = {
      {"another site's image tag", "GET", "/", {"cross-site", "no-cors", "image"}, 403},
      {"another site's script tag",
       "GET",
       "/status.json",
       {"cross-site", "no-cors", "script"},
       403},
      {"another site's fetch", "GET", "/status.json", {"cross-site", "cors", "empty"}, 403},
      {"another port of 127.0.0.1", "GET", "/", {"same-site", "no-cors", "iframe"}, 403},
      {"another site's form posted to the page",
       "POST",
       "/",
       {"cross-site", "navigate", "document"},
       403},
      {"a link to the page's JSON",
       "GET",
       "/status.json",
       {"cross-site", "navigate", "document"},
       403},
      {"the page's script from another site",
       "GET",
       "/status.js",
       {"cross-site", "no-cors", "script"},
       403},
      {"the page's style from another port",
       "GET",
       "/status.css",
       {"same-site", "no-cors", "style"},
       403},
  };
  for (const auto& c : cases) {
    const HttpReply reply = http(c.method, c.path, headers_for(c.fetch));
    EXPECT_EQ(reply.status, c.status) << c.what;
    expect_page_headers(reply, c.what);
  }
  EXPECT_TRUE(tools.calls("adb").empty()) << "a refused request ran adb";

  const Case served[] = {
      {"a person following another site's link",
       "GET",
       "/",
       {"cross-site", "navigate", "document"},
       200},
      {"a typed address or a bookmark", "GET", "/", {"none", "navigate", "document"}, 200},
      {"the page's own refresh", "GET", "/", {"same-origin", "cors", "empty"}, 200},
      {"the page's own script", "GET", "/status.js", {"same-origin", "no-cors", "script"}, 200},
      {"curl", "GET", "/status.json", {nullptr, nullptr, nullptr}, 200},
  };
  for (const auto& c : served) {
    const HttpReply reply = http(c.method, c.path, headers_for(c.fetch));
    EXPECT_EQ(reply.status, c.status) << c.what;
    expect_page_headers(reply, c.what);
  }
  EXPECT_FALSE(tools.calls("adb").empty()) << "no served request ran adb";
}

// How many of the agent's connections on 127.0.0.1:8004 the kernel holds,
// and how many of them have nothing left unread by the agent.
struct AgentSideConnections {
  int established = 0;
  int all_read = 0;
};

AgentSideConnections agent_side_connections() {
  AgentSideConnections seen;
  std::istringstream table(read_file("/proc/net/tcp"));
  std::string line;
  std::getline(table, line);  // the column names
  while (std::getline(table, line)) {
    std::istringstream fields(line);
    std::string slot, local, remote, state, queues;
    fields >> slot >> local >> remote >> state >> queues;
    // 127.0.0.1:8004, ESTABLISHED; the queues are "tx:rx" in hexadecimal.
    if (local != "0100007F:1F44" || state != "01") continue;
    ++seen.established;
    if (queues.substr(queues.find(':') + 1) == "00000000") ++seen.all_read;
  }
  return seen;
}

// What the agent sent on `fd` until it closed the connection, for 60 s at most.
std::string read_to_end(int fd) {
  std::string text;
  const auto deadline = std::chrono::steady_clock::now() + 60s;
  char buffer[8192];
  while (std::chrono::steady_clock::now() < deadline) {
    pollfd readable{fd, POLLIN, 0};
    if (poll(&readable, 1, 100) <= 0) continue;
    const ssize_t got = read(fd, buffer, sizeof buffer);
    if (got <= 0) break;
    text.append(buffer, static_cast<std::size_t>(got));
  }
  return text;
}

// Any number of page requests at once run one set of look-ups at a time: a
// request that comes while a look-up runs waits for that one. The first
// look-up's device list is held until the agent has read all 60 requests.
TEST_F(PageGuard, ConcurrentPageRequestsShareTheirLookUps) {
  const fs::path plain = tools.scratch() / "plain";
  const fs::path gate = tools.scratch() / "gate";
  write_file(plain, PLAIN);
  tools.fake_adb("case \"$1\" in devices)\n  i=0\n  while [ ! -e '" + gate.string() +
                 "' ] && [ $i -lt 1200 ]; do sleep 0.05; i=$((i+1)); done\n  cat '" +
                 plain.string() + "' ;;\nesac\nexit 0\n");
  tools.fake_script("run-emulator", "exit 1\n");
  Agent agent(tools);
  constexpr int REQUESTS = 60;
  std::vector<Fd> connections;
  for (int i = 0; i < REQUESTS; ++i) {
    const std::string request = std::string("GET ") + (i % 2 ? "/status.json" : "/") +
                                " HTTP/1.1\r\nHost: 127.0.0.1:8004\r\nConnection: close\r\n\r\n";
    connections.emplace_back(connect_to_agent());
    ASSERT_EQ(write(connections.back().get(), request.data(), request.size()),
              static_cast<ssize_t>(request.size()));
  }
  AgentSideConnections seen;
  EXPECT_TRUE(eventually(
      [&] {
        seen = agent_side_connections();
        return seen.established >= REQUESTS && seen.all_read >= REQUESTS;
      },
      60s))
      << "the agent read " << seen.all_read << " of " << seen.established << " connections";
  write_file(gate, "");
  for (int i = 0; i < REQUESTS; ++i) {
    const std::string reply = read_to_end(connections[i].get());
    const auto head = parse_http_head(reply.substr(0, reply.find("\r\n\r\n")));
    ASSERT_TRUE(head.has_value()) << "request " << i << ": " << reply;
    EXPECT_EQ(head->status, 200) << "request " << i;
  }
  std::size_t plain_lists = 0;
  for (const auto& call : tools.calls("adb")) {
    if (call == std::vector<std::string>{"devices"}) ++plain_lists;
  }
  // Every request came while the first look-up ran. One read but not yet
  // handed over as the gate opened may find it ended and start a second,
  // which those that come later share.
  EXPECT_GE(plain_lists, 1u);
  EXPECT_LE(plain_lists, 2u) << REQUESTS << " page requests ran the device list " << plain_lists
                             << " times";
  EXPECT_EQ(agent.err(), "");
}

// The frame's own answers on the page's paths keep to the tab as the page does.
TEST_F(PageGuard, FrameAnswersOnThePagesPathsCarryItsHeaders) {
  Agent agent(tools);
  const struct {
    const char* method;
    const char* path;
    long status;
  } cases[] = {
      {"PUT", "/", 405},
      {"DELETE", "/status.json", 405},
      {"GET", "/favicon.ico", 404},
  };
  for (const auto& c : cases) {
    const std::string what = std::string(c.method) + " " + c.path;
    const HttpReply reply = http(c.method, c.path, {"Host: 127.0.0.1:8004"});
    EXPECT_EQ(reply.status, c.status) << what;
    expect_page_headers(reply, what);
  }
}

}  // namespace
}  // namespace quorbel::testing
