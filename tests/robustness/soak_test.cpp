// Load beyond what one page makes: clients that hang up while their device
// check runs, and a flood of probes over kept-alive connections. Bounded in
// count and in time. Afterwards the agent holds no more descriptors, child
// processes or memory than before.
#include <gtest/gtest.h>
#include <signal.h>

#include <atomic>
#include <chrono>
#include <iostream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "agent_fixture.hpp"
#include "agent_replies.hpp"
#include "banner.hpp"
#include "raw_client.hpp"

namespace quorbel::testing {
namespace {

class Soak : public ::testing::Test {
 protected:
  PortLock port;
  ToolsFolder tools;

  // Waits until the agent is back to `descriptors` open descriptors and runs no command.
  void expect_settled(Agent& agent, int descriptors, const std::string& what) {
    EXPECT_TRUE(eventually([&] { return open_descriptors(agent.pid()) == descriptors; }, 30s))
        << what << ": " << open_descriptors(agent.pid()) << " descriptors open, " << descriptors
        << " before";
    EXPECT_TRUE(eventually([&] { return child_processes(agent.pid()) == 0; }, 30s))
        << what << ": " << child_processes(agent.pid()) << " commands still running";
  }
};

TEST_F(Soak, ClientsHangingUpDuringDeviceChecks) {
  tools.fake_adb("sleep 0.5\nprintf 'List of devices attached\\nR58M\\tdevice\\n'\n");
  Agent agent(tools);
  ASSERT_EQ(get("/ping/").status, 200);
  const int descriptors = settled_descriptors(agent.pid());

  // 300 clients in waves of 50; each hangs up once its adb has started,
  // every other one with a reset instead of a FIN.
  constexpr std::size_t WAVES = 6;
  constexpr std::size_t CLIENTS = 50;
  const std::string request = get_request("/ucheck/");
  for (std::size_t wave = 0; wave < WAVES; ++wave) {
    std::vector<std::unique_ptr<RawClient>> clients;
    for (std::size_t i = 0; i < CLIENTS; ++i) {
      clients.push_back(std::make_unique<RawClient>());
      ASSERT_EQ(clients.back()->send(request), request.size()) << "wave " << wave;
    }
    const std::size_t started = (wave + 1) * CLIENTS;
    ASSERT_TRUE(eventually([&] { return tools.calls("adb").size() == started; }, 60s))
        << "wave " << wave << ": " << tools.calls("adb").size() << " of " << started
        << " device checks started";
    for (std::size_t i = 0; i < CLIENTS; ++i) clients[i]->hang_up(i % 2 == 0);
  }
  expect_settled(agent, descriptors, "after 300 hang-ups");
  EXPECT_EQ(tools.calls("adb").size(), WAVES * CLIENTS);
  EXPECT_EQ(get("/ucheck/").body, device_reply("R58M"));
  EXPECT_EQ(after_banner(agent.out_lines()), Lines{}) << agent.out();
  EXPECT_EQ(agent.err(), "");
}

struct Flood {
  long answered = 0;
  long failed = 0;
  std::string first_failure;
  double seconds = 0;
};

// `connections` kept-alive connections side by side, which send `probes`
// probes between them, each connection one after another, reading each reply.
// Stops early at `bound`; a connection stops at its first failure.
Flood probe_flood(int connections, long probes, std::chrono::seconds bound) {
  std::atomic<long> left{probes};
  std::atomic<long> answered{0};
  std::atomic<long> failed{0};
  std::mutex first_mutex;
  std::string first_failure;
  auto fail = [&](const std::string& what) {
    ++failed;
    std::lock_guard lock(first_mutex);
    if (first_failure.empty()) first_failure = what;
  };
  const auto began = std::chrono::steady_clock::now();
  const auto deadline = began + bound;
  const std::string request = get_request("/ping/");
  const std::string ping_body = ok_reply();
  std::vector<std::thread> threads;
  for (int c = 0; c < connections; ++c) {
    threads.emplace_back([&] {
      try {
        RawClient client;
        while (std::chrono::steady_clock::now() < deadline && left.fetch_sub(1) > 0) {
          if (client.send(request) != request.size()) return fail("a probe could not be sent");
          const RawReply reply = client.read_reply();
          if (reply.status != 200 || reply.body != ping_body) {
            return fail("probe answered " + std::to_string(reply.status) + " " + reply.body);
          }
          ++answered;
        }
      } catch (const std::exception& error) {
        fail(error.what());
      }
    });
  }
  for (auto& thread : threads) thread.join();
  const std::chrono::duration<double> took = std::chrono::steady_clock::now() - began;
  return {answered.load(), failed.load(), first_failure, took.count()};
}

// Under AddressSanitizer freed memory waits in a quarantine and in caches of
// each thread before it is used again, and ThreadSanitizer keeps shadow memory
// and a history of each thread, so the resident size tells nothing of leaks
// there; under AddressSanitizer LeakSanitizer looks for them when the agent ends.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool RESIDENT_SIZE_SHOWS_LEAKS = false;
#else
constexpr bool RESIDENT_SIZE_SHOWS_LEAKS = true;
#endif

// Two rounds of the same number of probes: the first answers up to 100,000
// within its time bound (a slow build or a busy machine may stop it short),
// the second as many as the first answered. The second round must not leave
// the agent bigger than the first did: a leak per request or per connection
// would show as about as much growth again. The 512 KiB of slack is for what
// is not a leak: the frame serves the connections from its loop, a thread per
// core, and gives each connection memory of its own that goes back when it
// closes (the probes run no command, so no command thread starts); which
// pages of the allocator's arenas those threads touch differs a little from
// round to round.
TEST_F(Soak, HundredThousandProbesTwiceOverKeptAliveConnections) {
  constexpr int CONNECTIONS = 20;
  tools.fake_adb("exit 0\n");
  tools.fake_script("kill-emulator", "exit 0\n");
  Agent agent(tools);
  ASSERT_EQ(get("/ping/").status, 200);
  const int descriptors = settled_descriptors(agent.pid());
  const long started_kib = resident_kib(agent.pid());
  long after_kib[2] = {0, 0};
  long probes = 100000;
  for (int round = 0; round < 2; ++round) {
    const Flood flood = probe_flood(CONNECTIONS, probes, 120s);
    expect_settled(agent, descriptors, "round " + std::to_string(round + 1));
    after_kib[round] = resident_kib(agent.pid());
    std::cout << "round " << round + 1 << ": " << flood.answered << " probes answered in "
              << flood.seconds << " s (" << static_cast<long>(flood.answered / flood.seconds)
              << "/s), agent RSS " << after_kib[round] << " KiB (" << started_kib
              << " KiB at the start)\n";
    if (flood.answered + flood.failed < probes && flood.failed == 0) {
      std::cout << "round " << round + 1 << " stopped at its time bound\n";
    }
    EXPECT_EQ(flood.failed, 0) << "round " << round + 1 << ": " << flood.first_failure;
    probes = flood.answered;
  }
  if (RESIDENT_SIZE_SHOWS_LEAKS) {
    EXPECT_LE(after_kib[1], after_kib[0] + 512)
        << "the agent grew by " << after_kib[1] - after_kib[0] << " KiB in the second round";
  } else {
    std::cout << "resident sizes not compared under a sanitizer\n";
  }
  EXPECT_EQ(get("/ping/").status, 200);
  EXPECT_EQ(agent.stop(SIGTERM), 0);
  EXPECT_EQ(agent.err(), "");  // nor a leak report
  // The probes ran nothing; the agent's end stopped the adb server.
  EXPECT_EQ(tools.calls("adb"), (std::vector<std::vector<std::string>>{{"kill-server"}}));
}

}  // namespace
}  // namespace quorbel::testing
