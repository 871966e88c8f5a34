// Connections of other accounts over raw sockets, made by child processes
// of those accounts: a refused connection gets one 403 and is closed, runs
// nothing whatever it sends, and clients that connect and reset at once,
// of root and of another account, leave no descriptor or thread behind.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/socket.h>

#include <algorithm>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "accounts.hpp"
#include "agent_fixture.hpp"
#include "files.hpp"
#include "raw_client.hpp"
#include "still_serving.hpp"

namespace quorbel::testing {
namespace {

const std::string DEVICE_LIST = "printf 'List of devices attached\\nR58M\\tdevice\\n'\n";

long threads_of(pid_t pid) {
  std::istringstream status(read_file("/proc/" + std::to_string(pid) + "/status"));
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("Threads:", 0) == 0) return std::stol(line.substr(8));
  }
  return -1;
}

class OwnerCheck : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!can_change_account()) GTEST_SKIP() << "needs root, to make other accounts' sockets";
    tools.fake_adb(DEVICE_LIST);
    tools.fake_script("run-emulator", "exit 0\n");
  }
  PortLock port;
  ToolsFolder tools;
};

// Whatever follows the request's head on the connection, the one answer is
// the 403, and the agent closes the connection after it.
TEST_F(OwnerCheck, ARefusedConnectionGetsOneAnswerAndRunsNothing) {
  Agent agent(tools);
  const std::string reset = get_request("/reset/");
  const struct {
    const char* what;
    std::string bytes;
  } cases[] = {
      {"a request of /reset/", reset},
      {"two requests of /reset/ at once", reset + reset},
      {"a request of /start/ with a body",
       http_request("POST /start/", "Content-Length: 5000\r\n", std::string(5000, 'b'))},
      {"a request that waits for 100 Continue",
       http_request("POST /start/", "Content-Length: 10\r\nExpect: 100-continue\r\n")},
      {"a request of /ucheck/ over HTTP/1.0 with keep-alive",
       "GET /ucheck/ HTTP/1.0\r\nConnection: keep-alive\r\n\r\n"},
  };
  for (const auto& c : cases) {
    RawClient client(socket_of(UNASSIGNED_UID));
    client.send(c.bytes);
    EXPECT_EQ(client.read_reply().status, 403) << c.what;
    EXPECT_TRUE(client.closed_by_agent()) << c.what << ": the connection stayed open";
  }
  EXPECT_TRUE(tools.calls("adb").empty()) << "a refused request ran adb";
  EXPECT_TRUE(tools.calls("run-emulator").empty()) << "a refused request ran run-emulator";
  expect_still_serving(agent, "after refused requests", "R58M");
}

TEST_F(OwnerCheck, ClientsThatResetAtOnceLeaveNothingBehind) {
  Agent agent(tools);
  // A command has run once: its worker stays.
  expect_still_serving(agent, "at start", "R58M");
  const int descriptors = settled_descriptors(agent.pid());
  const long threads = threads_of(agent.pid());

  for (int i = 0; i < 200; ++i) {
    RawClient client(i % 2 ? socket_of(UNASSIGNED_UID) : socket(AF_INET, SOCK_STREAM, 0));
    client.hang_up(true);
  }
  expect_still_serving(agent, "after 200 clients that reset at once", "R58M");
  {
    RawClient other(socket_of(UNASSIGNED_UID));
    other.send(get_request("/ping/"));
    EXPECT_EQ(other.read_reply().status, 403) << "another account's client after the resets";
  }

  EXPECT_EQ(settled_descriptors(agent.pid()), descriptors);
  // No client left a thread behind; the one command since may have found
  // the worker of the first still on its way back, and got one more.
  const long threads_after = threads_of(agent.pid());
  EXPECT_GE(threads_after, threads);
  EXPECT_LE(threads_after, threads + 1) << "threads at start: " << threads;
}

// Another account that holds silent connections, more than the agent may
// have open at all, crowds out no connection of the agent's own account: a
// new connection takes the place of the oldest one whose account is not
// served, and each of those is closed within seconds, not the idle minute.
TEST_F(OwnerCheck, SilentConnectionsOfAnotherAccountCrowdOutNoOwner) {
  // 512 descriptors: the agent keeps 256 back and takes 256 connections.
  rlimit before{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &before), 0);
  ASSERT_GE(before.rlim_max, rlim_t{1024}) << "this test needs 1024 descriptors";
  rlimit small = before;
  small.rlim_cur = 512;
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &small), 0);
  auto agent = std::make_unique<Agent>(tools);
  rlimit mine = before;
  mine.rlim_cur = std::max<rlim_t>(before.rlim_cur, 1024);
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &mine), 0);

  RawClient owner;
  owner.send(get_request("/ping/"));
  ASSERT_EQ(owner.read_reply().status, 200);

  std::vector<std::unique_ptr<RawClient>> silent;
  for (int i = 0; i < 400; ++i) {
    silent.push_back(std::make_unique<RawClient>(socket_of(UNASSIGNED_UID), 30s));
  }
  owner.send(get_request("/ping/"));
  EXPECT_EQ(owner.read_reply().status, 200) << "the owner's open connection, after the crowd";
  {
    RawClient fresh;
    fresh.send(get_request("/ping/"));
    EXPECT_EQ(fresh.read_reply().status, 200) << "a new connection of the owner, after the crowd";
  }
  int closed = 0;
  for (auto& client : silent) closed += client->closed_by_agent() ? 1 : 0;
  EXPECT_EQ(closed, 400) << "silent connections of another account that the agent left open";
  setrlimit(RLIMIT_NOFILE, &before);
}

}  // namespace
}  // namespace quorbel::testing
