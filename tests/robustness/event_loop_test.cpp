// Connections that cost the agent nothing but a descriptor: thousands held
// open, clients that trickle their requests, and command requests that wait
// while their client hangs up or the agent is interrupted. Bounded in count
// and in time; none of it keeps a new client from being served.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>

#include <future>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "agent_fixture.hpp"
#include "agent_replies.hpp"
#include "banner.hpp"
#include "files.hpp"
#include "raw_client.hpp"
#include "still_serving.hpp"

namespace quorbel::testing {
namespace {

// The fake adb's device list: one ready device, R58M.
constexpr const char* DEVICE_LIST = "printf 'List of devices attached\\nR58M\\tdevice\\n'\n";
constexpr const char* LISTED = "R58M";

class EventLoop : public ::testing::Test {
 protected:
  PortLock port;
  ToolsFolder tools;
};

// Lets this test process hold `wanted` descriptors; false when the hard limit is lower.
bool allow_open_files(rlim_t wanted) {
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return false;
  if (limit.rlim_cur >= wanted) return true;
  if (limit.rlim_max < wanted) return false;
  limit.rlim_cur = wanted;
  return setrlimit(RLIMIT_NOFILE, &limit) == 0;
}

TEST_F(EventLoop, TwoThousandHeldConnectionsLeaveRoomForANewOne) {
  constexpr std::size_t HELD = 2000;
  ASSERT_TRUE(allow_open_files(HELD + 256)) << "the hard open-file limit is below " << HELD + 256;
  tools.fake_adb(DEVICE_LIST);
  Agent agent(tools);
  ASSERT_EQ(get("/ping/").status, 200);
  const int descriptors = settled_descriptors(agent.pid());

  // Each held connection has had one probe answered and stays open, idle.
  std::vector<std::unique_ptr<RawClient>> held;
  const std::string probe = get_request("/ping/");
  for (std::size_t i = 0; i < HELD; ++i) {
    held.push_back(std::make_unique<RawClient>());
    ASSERT_EQ(held.back()->send(probe), probe.size()) << "connection " << i;
    const RawReply reply = held.back()->read_reply();
    ASSERT_EQ(reply.status, 200) << "connection " << i;
  }
  EXPECT_GE(open_descriptors(agent.pid()), descriptors + static_cast<int>(HELD))
      << "the agent does not hold every connection";
  expect_still_serving(agent, "while 2,000 connections are held", LISTED);

  // A held connection still serves a request of its own.
  ASSERT_EQ(held.front()->send(probe), probe.size());
  EXPECT_EQ(held.front()->read_reply().body, ok_reply());

  held.clear();
  EXPECT_TRUE(eventually([&] { return open_descriptors(agent.pid()) == descriptors; }, 30s))
      << open_descriptors(agent.pid()) << " descriptors open after the held ones closed, "
      << descriptors << " before";
}

// An agent whose open-file limit leaves room for a few dozen connections: a
// connection beyond its limit is refused, and those it holds serve on.
TEST_F(EventLoop, ConnectionBeyondTheLimitIsRefusedAndTheOthersServeOn) {
  tools.fake_adb(DEVICE_LIST);
  tools.write_script("low-limit",
                     "#!/bin/sh\nulimit -n 300\nexec \"$(dirname \"$0\")/quorbel-agent\"\n");
  Agent agent(tools, Agent::Options{tools.dir() / "low-limit", {}, {}, true});
  const std::string probe = get_request("/ping/");
  std::vector<std::unique_ptr<RawClient>> served;
  int refused = 0;
  for (int i = 0; i < 150; ++i) {
    auto client = std::make_unique<RawClient>(2s);
    if (client->send(probe) == probe.size() && client->read_reply().status == 200) {
      served.push_back(std::move(client));
    } else {
      ++refused;
    }
  }
  EXPECT_GT(refused, 0) << "300 descriptors held 150 connections";
  ASSERT_FALSE(served.empty());
  for (std::size_t i = 0; i < served.size(); ++i) {
    ASSERT_EQ(served[i]->send(probe), probe.size()) << "held connection " << i;
    EXPECT_EQ(served[i]->read_reply().body, ok_reply()) << "held connection " << i;
  }
  served.clear();
  EXPECT_TRUE(eventually([] { return get("/ping/").status == 200; }, 10s))
      << "no room again once the held connections closed";
  expect_still_serving(agent, "after connections were refused", LISTED);
}

// A client that says it sends nothing more right after its request's last
// bytes: the agent answers a whole request, and closes the connection either
// way once it has nothing more to say, without waiting for it to time out.
TEST_F(EventLoop, ClientThatStopsSendingIsClosedAtOnce) {
  tools.fake_adb(DEVICE_LIST);
  Agent agent(tools);
  struct Case {
    const char* what;
    std::string bytes;
    int status;  // 0: closed without a reply
  };
  const Case cases[] = {
      {"a whole request", get_request("/ping/"), 200},
      {"a request that is not found", get_request("/nothing/"), 404},
      {"half a request line", "GET /pi", 0},
      {"headers without their end", "GET /ping/ HTTP/1.1\r\nHost: 127.0.0.1\r\n", 0},
      {"a body that stops short", http_request("POST /ping/", "Content-Length: 100\r\n", "ab"), 0},
  };
  for (int round = 0; round < 10; ++round) {
    for (const auto& c : cases) {
      RawClient client(5s);
      ASSERT_EQ(client.send(c.bytes), c.bytes.size()) << c.what;
      client.finish_sending();
      EXPECT_EQ(client.read_reply().status, c.status) << c.what;
      EXPECT_TRUE(client.closed_by_agent()) << c.what << ": still open after 5 s";
    }
  }
  expect_still_serving(agent, "after clients stopped sending", LISTED);
}

// Clients that send their request one byte at a time, as a slow or hostile
// program might: the agent answers others meanwhile, and each of them in the end.
TEST_F(EventLoop, SlowClientsDoNotHoldUpOthers) {
  constexpr std::size_t SLOW = 300;
  ASSERT_TRUE(allow_open_files(SLOW + 256));
  tools.fake_adb(DEVICE_LIST);
  Agent agent(tools);
  const std::string request = get_request("/ping/");
  std::vector<std::unique_ptr<RawClient>> slow;
  for (std::size_t i = 0; i < SLOW; ++i) slow.push_back(std::make_unique<RawClient>());

  // About 40 bytes at one every 50 ms: some 2 seconds in all.
  for (std::size_t at = 0; at < request.size(); ++at) {
    for (std::size_t i = 0; i < SLOW; ++i) {
      ASSERT_EQ(slow[i]->send(request.substr(at, 1)), 1u) << "client " << i << ", byte " << at;
    }
    if (at % 10 == 5)
      expect_still_serving(agent, "while slow clients send byte " + std::to_string(at), LISTED);
    std::this_thread::sleep_for(50ms);
  }
  for (std::size_t i = 0; i < SLOW; ++i) {
    EXPECT_EQ(slow[i]->read_reply().body, ok_reply()) << "slow client " << i;
  }
}

// Ctrl-C while three command requests wait on commands: every command ends,
// none of the three gets a reply, and the shutdown sequence runs once.
TEST_F(EventLoop, InterruptWithThreeCommandRequestsWaiting) {
  const fs::path pids = tools.scratch() / "pids";
  const std::string record_and_wait = "echo $$ >> '" + pids.string() + "'; exec sleep 30\n";
  tools.fake_adb("if [ \"$1\" = devices ]; then " + record_and_wait + "fi\nexit 0\n");
  tools.fake_script("run-emulator", record_and_wait);
  tools.fake_script("reset-emulator", record_and_wait);
  tools.fake_script("kill-emulator", "exit 0\n");
  Agent agent(tools);

  std::vector<std::future<HttpReply>> waiting;
  for (const char* path : {"/ucheck/", "/start/", "/emulatorreset/"}) {
    waiting.push_back(std::async(std::launch::async, [path] { return get(path); }));
  }
  std::vector<pid_t> commands;
  ASSERT_TRUE(eventually([&] {
    commands.clear();
    std::istringstream listed(read_file(pids));
    for (pid_t pid; listed >> pid;) commands.push_back(pid);
    return commands.size() == 3;
  })) << "the three commands did not all start";
  EXPECT_TRUE(agent.running());

  EXPECT_EQ(agent.stop(SIGINT, 10s), 0) << agent.err();
  for (std::size_t i = 0; i < waiting.size(); ++i) {
    EXPECT_EQ(waiting[i].get().status, 0) << "request " << i << " got an answer";
  }
  for (const pid_t pid : commands) EXPECT_EQ(kill(pid, 0), -1) << "command " << pid << " runs on";
  EXPECT_EQ(after_banner(agent.out_lines()), (Lines{"Killed emulator", "Killed adb"}))
      << agent.out();
  EXPECT_EQ(tools.calls("kill-emulator").size(), 1u);
  EXPECT_EQ(tools.calls("adb"),
            (std::vector<std::vector<std::string>>{{"devices"}, {"kill-server"}}));
  EXPECT_EQ(agent.err(), "");  // nor a sanitizer's report
}

// A client that hangs up while its device check runs: the check runs to its
// end, the reply goes nowhere, and the agent holds nothing of the connection.
TEST_F(EventLoop, ClientHangingUpWhileItsRequestWaits) {
  const fs::path done = tools.scratch() / "done";
  tools.fake_adb("if [ \"$1\" = devices ] && [ ! -e '" + done.string() +
                 "' ]; then sleep 1; touch '" + done.string() + "'; fi\n" + DEVICE_LIST);
  Agent agent(tools);
  ASSERT_EQ(get("/ping/").status, 200);
  const int descriptors = settled_descriptors(agent.pid());

  for (const bool reset : {true, false}) {
    const std::string how = reset ? "with a reset" : "with a FIN";
    fs::remove(done);
    const std::size_t calls = tools.calls("adb").size();
    RawClient client;
    const std::string request = get_request("/ucheck/");
    ASSERT_EQ(client.send(request), request.size());
    ASSERT_TRUE(eventually([&] { return tools.calls("adb").size() == calls + 1; })) << how;
    client.hang_up(reset);
    EXPECT_TRUE(eventually([&] { return fs::exists(done); }, 10s))
        << how << ": the check was cut short";
    EXPECT_TRUE(eventually([&] { return open_descriptors(agent.pid()) == descriptors; }, 10s))
        << how << ": " << open_descriptors(agent.pid()) << " descriptors open, " << descriptors
        << " before";
    expect_still_serving(agent, "after a client hung up " + how, LISTED);
  }
  EXPECT_EQ(agent.err(), "");
}

// A page opened on 127.0.0.1 sends the cookies that other local programs set
// there; tens of KB of them still reach the handler.
TEST_F(EventLoop, RequestWithTwentyFourKilobytesOfCookiesIsAnswered) {
  Agent agent(tools);
  std::string cookies = "Cookie: ";
  for (int i = 0; i < 24; ++i) {
    cookies += (i ? "; c" : "c") + std::to_string(i) + "=" + std::string(1000, 'v');
  }
  RawClient client;
  const std::string request = http_request("GET /ping/", cookies + "\r\n");
  ASSERT_GT(request.size(), 24000u);
  ASSERT_EQ(client.send(request), request.size());
  const RawReply reply = client.read_reply();
  EXPECT_EQ(reply.status, 200);
  EXPECT_EQ(reply.body, ok_reply());
}

}  // namespace
}  // namespace quorbel::testing
