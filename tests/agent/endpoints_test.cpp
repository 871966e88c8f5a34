// The endpoint frame: reply forms, headers, routing, methods and preflight.
#include <gtest/gtest.h>
#include <unistd.h>

#include <future>
#include <thread>

#include "agent_fixture.hpp"
#include "agent_replies.hpp"
#include "banner.hpp"
#include "files.hpp"
#include "tooling/commands/shell_quote.hpp"

namespace quorbel::testing {
namespace {

class Endpoints : public ::testing::Test {
 protected:
  PortLock port;
  ToolsFolder tools;
};

void expect_cross_origin(const HttpReply& reply, const std::string& what) {
  EXPECT_EQ(reply.header("access-control-allow-origin"), "*") << what;
  EXPECT_EQ(reply.header("access-control-allow-headers"), "origin, content-type") << what;
}

TEST_F(Endpoints, PingAnswersWithItsVersionAndTheHeaderPair) {
  Agent agent(tools);
  for (const char* path : {"/ping/", "/ping/?x=1&y", "/ping/?", "/%70ing/"}) {
    const HttpReply reply = get(path);
    EXPECT_EQ(reply.status, 200) << path;
    EXPECT_EQ(reply.body, ok_reply()) << path;
    EXPECT_EQ(reply.header("content-type"), "application/json") << path;
    expect_cross_origin(reply, path);
  }
  const HttpReply posted = http("POST", "/ping/", {"Content-Type: application/json"}, "{\"a\":1}");
  EXPECT_EQ(posted.status, 200);
  EXPECT_EQ(posted.body, ok_reply());
  expect_cross_origin(posted, "POST");
  // Nothing changes between two probes, and the probe prints nothing.
  EXPECT_EQ(get("/ping/").body, get("/ping/").body);
  EXPECT_EQ(after_banner(agent.out_lines()), Lines{}) << agent.out();
}

TEST_F(Endpoints, OtherPathsAreNotFoundWithoutTheHeaderPair) {
  Agent agent(tools);
  // "/" is the status page; the 404 says where it is.
  for (const char* path : {"/index.html", "/ping", "/ping/x", "//ping/", "/PING/", "/replstart",
                           "/favicon.ico", "/ping/%00", "/%ff%fe/"}) {
    const HttpReply reply = get(path);
    EXPECT_EQ(reply.status, 404) << path;
    EXPECT_NE(reply.body.find("http://127.0.0.1:8004/"), std::string::npos) << path;
    EXPECT_FALSE(reply.has("access-control-allow-origin")) << path;
    EXPECT_FALSE(reply.has("access-control-allow-headers")) << path;
  }
  EXPECT_EQ(http("OPTIONS", "/nothing/").status, 404);
}

// A preflight is answered for every endpoint without running its handler:
// a page's fetch with a JSON content type must not start a script twice.
TEST_F(Endpoints, PreflightAnswersWithoutRunningAnything) {
  tools.fake_adb("echo 'List of devices attached'\n");
  tools.fake_script("run-emulator", "exit 0\n");
  tools.fake_script("reset-emulator", "exit 0\n");
  tools.fake_script("kill-emulator", "exit 0\n");
  Agent agent(tools);
  for (const char* path : {"/ping/", "/ucheck/", "/utest/", "/echeck/", "/replstart/emulator-5554",
                           "/start/", "/emulatorreset/", "/reset/"}) {
    const HttpReply reply =
        http("OPTIONS", path,
             {"Origin: https://page.example", "Access-Control-Request-Method: POST",
              "Access-Control-Request-Headers: content-type"});
    EXPECT_EQ(reply.status, 204) << path;
    expect_cross_origin(reply, path);
    EXPECT_EQ(reply.header("access-control-allow-methods"), "GET, POST, OPTIONS") << path;
    EXPECT_TRUE(reply.body.empty()) << path;
  }
  EXPECT_TRUE(tools.calls("adb").empty());
  EXPECT_TRUE(tools.calls("run-emulator").empty());
  EXPECT_TRUE(tools.calls("reset-emulator").empty());
  EXPECT_TRUE(tools.calls("kill-emulator").empty());
  EXPECT_EQ(after_banner(agent.out_lines()), Lines{}) << agent.out();
}

TEST_F(Endpoints, OnlyGetAndPostReachAHandler) {
  tools.fake_script("run-emulator", "exit 0\n");
  Agent agent(tools);
  for (const char* method : {"PUT", "DELETE", "PATCH"}) {
    const HttpReply reply = http(method, "/start/");
    EXPECT_EQ(reply.status, 405) << method;
    EXPECT_EQ(reply.header("allow"), "GET, POST, OPTIONS") << method;
  }
  EXPECT_TRUE(tools.calls("run-emulator").empty());
  const HttpReply posted = http("POST", "/start/", {"Content-Type: application/json"}, "{}");
  EXPECT_EQ(posted.status, 200);
  EXPECT_EQ(tools.calls("run-emulator").size(), 1u);
}

// Requests are served side by side: the probe answers while a script runs,
// and a client that hangs up does not stop the script. The script runs until
// the test lets it end, so it surely runs while the probe is asked: a probe
// that waited for it would get no reply.
TEST_F(Endpoints, ProbeAnswersWhileAScriptRunsAndAHangUpDisturbsNothing) {
  const fs::path release = tools.scratch() / "release";
  const fs::path done = tools.scratch() / "script-done";
  // It also ends when the test's folders are gone, should the test stop early.
  tools.fake_script("run-emulator", "while [ ! -e " + shell_quote(release.string()) +
                                        " ] && [ -d " + shell_quote(tools.scratch().string()) +
                                        " ]; do sleep 0.05; done\n"
                                        "touch " +
                                        shell_quote(done.string()) + "\n");
  Agent agent(tools);

  const int client = connect_to_agent();
  const std::string request = "GET /start/ HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
  ASSERT_EQ(write(client, request.data(), request.size()), static_cast<ssize_t>(request.size()));
  ASSERT_TRUE(eventually([&] { return tools.calls("run-emulator").size() == 1; }));
  close(client);  // hangs up while the script runs

  const HttpReply during = get("/ping/");
  EXPECT_EQ(during.status, 200) << "the probe waited for the script";
  EXPECT_FALSE(fs::exists(done));
  // Time for the hang-up to end the script, were the agent to let it; on a
  // slow machine this shows less, but never fails a sound agent.
  std::this_thread::sleep_for(1s);
  write_file(release, "");
  EXPECT_TRUE(eventually([&] { return fs::exists(done); })) << "the script was cut short";
  EXPECT_EQ(get("/ping/").status, 200);
  EXPECT_TRUE(agent.running());
}

}  // namespace
}  // namespace quorbel::testing
