// Who may use the agent: programs of the account that started it, and of
// root. A request of any other account is refused with 403 before anything
// runs: no tool, no status look-up, no console line. The refusal on an
// endpoint of the page carries the cross-origin pair, so that the page can
// read it; on the status page's paths it carries the page's headers. Clients
// are curl, run as each account through setpriv.
#include "accounts.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "agent_fixture.hpp"
#include "command.hpp"

namespace quorbel::testing {
namespace {

struct Request {
  const char* what;
  const char* method;
  const char* path;
  std::vector<std::string> headers;
  bool page;  // a path of the status page
  long served_status;
};

const std::vector<Request>& requests() {
  static const std::vector<Request> all = {
      {"/ping/", "GET", "/ping/", {}, false, 200},
      {"/ucheck/", "GET", "/ucheck/", {}, false, 200},
      {"/utest/", "GET", "/utest/", {}, false, 200},
      {"/echeck/", "GET", "/echeck/", {}, false, 200},
      {"/replstart/ with a serial", "GET", "/replstart/emulator-5554", {}, false, 200},
      {"/start/", "GET", "/start/", {}, false, 200},
      {"/emulatorreset/", "GET", "/emulatorreset/", {}, false, 200},
      {"/reset/", "GET", "/reset/", {}, false, 200},
      {"a page's preflight of /ucheck/",
       "OPTIONS",
       "/ucheck/",
       {"Origin: https://ide.example.org", "Access-Control-Request-Method: GET",
        "Access-Control-Request-Private-Network: true"},
       false,
       204},
      {"the status page", "GET", "/", {}, true, 200},
      {"the status page's JSON", "GET", "/status.json", {}, true, 200},
  };
  return all;
}

struct Account {
  const char* name;
  uid_t uid;
};

// The request sent by curl as `client`.
HttpReply request_as(uid_t client, const Request& request) {
  std::vector<std::string> argv = {"curl",      "-sS", "-i", "--max-time",  "60",
                                   "--noproxy", "*",   "-X", request.method};
  for (const auto& header : request.headers) {
    argv.push_back("-H");
    argv.push_back(header);
  }
  argv.push_back(std::string("http://127.0.0.1:8004") + request.path);
  if (client != 0) argv = as_account(client, argv);
  const CommandResult run = run_command(argv, 90s);
  HttpReply reply;
  if (!run.ok()) {
    ADD_FAILURE() << "curl as uid " << client << " failed for " << request.what << ": " << run.err;
    return reply;
  }
  const auto head_end = run.out.find("\r\n\r\n");
  const std::string head = run.out.substr(0, head_end);
  reply.body = head_end == std::string::npos ? "" : run.out.substr(head_end + 4);
  std::size_t at = head.find("\r\n");
  const std::string status_line = head.substr(0, at);
  if (status_line.size() >= 12) reply.status = std::stol(status_line.substr(9, 3));
  while (at != std::string::npos) {
    const std::size_t end = head.find("\r\n", at + 2);
    const std::string line = head.substr(at + 2, end == std::string::npos ? end : end - at - 2);
    const auto colon = line.find(':');
    if (colon != std::string::npos) {
      std::string name = line.substr(0, colon);
      std::transform(name.begin(), name.end(), name.begin(), ::tolower);
      reply.headers[name] = line.substr(line.find_first_not_of(' ', colon + 1));
    }
    at = end;
  }
  return reply;
}

class OtherAccounts : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!can_change_account()) GTEST_SKIP() << "needs root, to run programs as other accounts";
    ASSERT_TRUE(find_program("curl")) << "curl is missing (Debian package curl)";
    ASSERT_TRUE(find_program("setpriv")) << "setpriv is missing (Debian package util-linux)";
    tools.fake_adb("exit 0\n");
    for (const char* script : {"run-emulator", "reset-emulator", "kill-emulator"}) {
      tools.fake_script(script, "exit 0\n");
    }
  }

  std::size_t tool_calls() const {
    std::size_t count = 0;
    for (const char* tool : {"adb", "run-emulator", "reset-emulator", "kill-emulator"}) {
      count += tools.calls(tool).size();
    }
    return count;
  }

  // Starts an agent as `agent`; every request of `others` is refused, every
  // request of `served` is served.
  void check_agent_of(const Account& agent, const std::vector<uid_t>& others,
                      const std::vector<uid_t>& served) {
    tools.open_to(agent.uid);
    Agent::Options options{tools.agent(), tools.dir(), {}, true};
    if (agent.uid != 0) options.account = agent.uid;
    Agent running(tools, options);
    const std::string banner = running.out();

    for (const uid_t client : others) {
      for (const auto& request : requests()) {
        const std::string what = std::string(request.what) + ", agent of " + agent.name +
                                 ", client of uid " + std::to_string(client);
        const HttpReply reply = request_as(client, request);
        EXPECT_EQ(reply.status, 403) << what;
        if (request.page) {
          EXPECT_FALSE(reply.has("access-control-allow-origin")) << what;
          EXPECT_NE(reply.header("content-security-policy").find("default-src 'none'"),
                    std::string::npos)
              << what;
        } else {
          EXPECT_EQ(reply.header("access-control-allow-origin"), "*") << what;
          EXPECT_EQ(reply.header("access-control-allow-headers"), "origin, content-type") << what;
        }
        const auto says = [&](const std::string& words) {
          EXPECT_NE(reply.body.find(words), std::string::npos)
              << what << ": the body does not say \"" << words << "\": " << reply.body;
        };
        says("serves only the account that started it");
        says(agent.name);
        says("uid " + std::to_string(agent.uid));
        says("uid " + std::to_string(client));
        if (agent.uid == 0) {
          says("as yourself, without sudo");
        } else {
          EXPECT_EQ(reply.body.find("sudo"), std::string::npos) << what;
        }
        ASSERT_EQ(tool_calls(), 0u) << what << ": a tool ran";
      }
    }
    EXPECT_EQ(running.out(), banner) << "a refused request printed on standard output";

    // The status page counts the refused connections, one a request, and
    // names the last one's account.
    for (const auto& request : requests()) {
      if (std::string_view(request.path) != "/status.json") continue;
      const HttpReply status = request_as(served.front(), request);
      const std::string counted = R"("refused_connections": {"count": ")" +
                                  std::to_string(others.size() * requests().size()) +
                                  R"(", "last_uid": ")" + std::to_string(others.back()) + R"("})";
      EXPECT_NE(status.body.find(counted), std::string::npos) << counted << " in " << status.body;
    }

    for (const uid_t client : served) {
      for (const auto& request : requests()) {
        const std::string what = std::string(request.what) + ", agent of " + agent.name +
                                 ", client of uid " + std::to_string(client);
        const HttpReply reply = request_as(client, request);
        EXPECT_EQ(reply.status, request.served_status) << what << ": " << reply.body;
      }
    }
    EXPECT_GT(tool_calls(), 0u) << "no served request ran a tool";

    EXPECT_EQ(running.stop(SIGINT), std::optional<int>(0));
    // An agent of root says once, at start, that it serves root's programs
    // alone, and to start it as yourself.
    const std::string err = running.whole_err();
    const std::size_t note = err.find("only root's programs may use it");
    if (agent.uid == 0) {
      ASSERT_NE(note, std::string::npos) << err;
      const std::size_t start =
          err.rfind('\n', note) == std::string::npos ? 0 : err.rfind('\n', note) + 1;
      const std::string line = err.substr(start, err.find('\n', note) - start);
      EXPECT_NE(line.find("runs as root"), std::string::npos) << line;
      EXPECT_NE(line.find("as yourself, without sudo"), std::string::npos) << line;
      EXPECT_EQ(err.find("only root's programs", note + 1), std::string::npos) << err;
    } else {
      EXPECT_EQ(err.find("root"), std::string::npos) << err;
    }
  }

  PortLock port;
  ToolsFolder tools;
};

TEST_F(OtherAccounts, AnAgentOfAUserServesThatUserAndRootAlone) {
  check_agent_of({"nobody", NOBODY_UID}, {UNASSIGNED_UID}, {NOBODY_UID, 0});
}

// Started with sudo, the agent serves root's programs, not the user's browser.
TEST_F(OtherAccounts, AnAgentOfRootServesRootsProgramsAlone) {
  check_agent_of({"root", 0}, {UNASSIGNED_UID, NOBODY_UID}, {0});
}

// Where netlink is refused, /proc/net/tcp tells the account.
TEST_F(OtherAccounts, WithoutNetlinkTheTcpTableTellsTheAccount) {
  Agent agent(tools, {tools.agent(), {}, denying_lookups("netlink"), true});
  const HttpReply refused = request_as(UNASSIGNED_UID, requests()[1]);
  EXPECT_EQ(refused.status, 403);
  EXPECT_NE(refused.body.find("uid 4242"), std::string::npos) << refused.body;
  EXPECT_EQ(request_as(NOBODY_UID, requests()[0]).status, 403);
  EXPECT_EQ(request_as(0, requests()[1]).status, 200);
  EXPECT_EQ(agent.err(), "");
}

// Programs reach the agent by IPv4, by an IPv6 socket connected to
// ::ffff:127.0.0.1 (as runtimes that make every socket dual-stack do), or
// bound to the loopback device: each is served or refused by its account,
// through netlink and through the tables alike.
TEST_F(OtherAccounts, EveryKindOfClientIsTakenForItsOwnAccount) {
  const struct {
    const char* what;
    std::vector<std::string> options;
    const char* url;
  } kinds[] = {
      {"IPv4", {}, "http://127.0.0.1:8004/ping/"},
      {"IPv6 connected to ::ffff:127.0.0.1", {"-g"}, "http://[::ffff:127.0.0.1]:8004/ping/"},
      {"IPv4 bound to lo", {"--interface", "lo"}, "http://127.0.0.1:8004/ping/"},
  };
  const struct {
    const char* what;
    std::vector<std::string> environment;
  } sources[] = {{"netlink", {}}, {"the tables", denying_lookups("netlink")}};
  const struct {
    uid_t uid;
    long status;
  } clients[] = {{NOBODY_UID, 200}, {0, 200}, {UNASSIGNED_UID, 403}};
  tools.open_to(NOBODY_UID);
  for (const auto& source : sources) {
    Agent::Options options{tools.agent(), tools.dir(), source.environment, true};
    options.account = NOBODY_UID;
    Agent agent(tools, options);
    for (const auto& kind : kinds) {
      for (const auto& client : clients) {
        std::vector<std::string> argv = {"curl",         "-sS",        "-o", "/dev/null", "-w",
                                         "%{http_code}", "--max-time", "30", "--noproxy", "*"};
        argv.insert(argv.end(), kind.options.begin(), kind.options.end());
        argv.push_back(kind.url);
        if (client.uid != 0) argv = as_account(client.uid, argv);
        const CommandResult run = run_command(argv, 60s);
        EXPECT_EQ(run.out, std::to_string(client.status))
            << source.what << ", " << kind.what << ", a client of uid " << client.uid << ": "
            << run.err;
      }
    }
    EXPECT_EQ(agent.stop(SIGINT), std::optional<int>(0));
  }
}

// Where neither answers, no connection can be told to be the user's: the
// agent says so once at start, and refuses them all, root's too.
TEST_F(OtherAccounts, WithNeitherNetlinkNorTheTcpTableEveryConnectionIsRefused) {
  Agent agent(tools, {tools.agent(), {}, denying_lookups("netlink,tcp-table"), false});
  HttpReply reply;
  ASSERT_TRUE(eventually([&] { return (reply = get("/ping/")).status != 0 || !agent.running(); }));
  EXPECT_EQ(reply.status, 403);
  EXPECT_NE(reply.body.find("serves only the account that started it"), std::string::npos)
      << reply.body;
  for (const auto& request : requests()) {
    EXPECT_EQ(request_as(0, request).status, 403) << request.what;
  }
  EXPECT_EQ(tool_calls(), 0u) << "a refused request ran a tool";
  const std::string err = agent.err();
  EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
  EXPECT_NE(err.find("/proc/net/tcp"), std::string::npos) << err;
}

}  // namespace
}  // namespace quorbel::testing
