// The status page's shared look-up when one of the requests that wait for it
// fails as it is answered (out of memory while its reply is rendered or
// posted): the HTTP frame in this process, its deferred endpoint waiting on
// the look-up as the status page does, and a look-up held up by a fake adb
// until every request waits for it.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <future>
#include <new>
#include <string>
#include <vector>

#include "agent_fixture.hpp"
#include "http_head.hpp"
#include "ports.hpp"
#include "service/base/page_replies.hpp"
#include "service/http/server.hpp"
#include "tooling/commands/fd.hpp"
#include "tooling/status/status_lookup.hpp"

namespace quorbel::testing {
namespace {

// The tools the look-ups run, kept while a look-up's thread may read them.
ToolPaths& look_up_tools() {
  static auto* tools = new ToolPaths;
  return *tools;
}

// Requests that wait for a look-up (or have their answer) so far.
std::atomic<int> waiting_requests{0};

// As the status page answers: the failure reply when the look-up failed.
// "/look/fails" stands for a request whose reply cannot be made from the
// facts (out of memory).
void look(const ToolPaths&, const std::string& rest, Responder respond) {
  look_up_status(look_up_tools(), [respond, fails = rest == "fails"](const StatusLookup& lookup) {
    if (lookup.facts == nullptr) return respond(failure_reply(true));
    if (fails) throw std::bad_alloc();
    respond(Reply{200, true, "text/plain", "looked"});
  });
  ++waiting_requests;
}

const Endpoint ENDPOINTS[] = {
    {.path = "/look/", .match = PathMatch::PREFIX, .serving = Serving::DEFERRED, .deferred = &look},
};

// Sends a GET and reads the reply's status; 0 when none came within the bound.
int status_of(std::uint16_t port, const std::string& path) {
  const Fd fd(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) return 0;
  const timeval bound{30, 0};
  setsockopt(fd.get(), SOL_SOCKET, SO_RCVTIMEO, &bound, sizeof bound);
  const std::string request =
      "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1:8004\r\nConnection: close\r\n\r\n";
  if (send(fd.get(), request.data(), request.size(), MSG_NOSIGNAL) !=
      static_cast<ssize_t>(request.size())) {
    return 0;
  }
  std::string reply;
  char buffer[4096];
  for (ssize_t got; (got = recv(fd.get(), buffer, sizeof buffer, 0)) > 0;) {
    reply.append(buffer, static_cast<std::size_t>(got));
  }
  const auto head = parse_http_head(reply.substr(0, reply.find("\r\n\r\n")));
  return head ? head->status : 0;
}

TEST(StatusLookupFaults, AWaiterThatThrowsLeavesTheOthersAnsweredAndTheStopEnds) {
  ToolsFolder tools;
  const fs::path started = tools.scratch() / "started";
  const fs::path gate = tools.scratch() / "gate";
  // Every command of the look-up marks that it runs, then waits for the gate
  // (at most 30 s; the look-up's own limit may end it sooner).
  const std::string held = "touch '" + started.string() + "'; i=0; while [ ! -e '" + gate.string() +
                           "' ] && [ $i -lt 3000 ]; do sleep 0.01; i=$((i+1)); done; exit 1\n";
  tools.fake_adb(held);
  tools.write_script("run-emulator", held);
  // The adb server the look-up asks is on a port where none runs.
  setenv("ANDROID_ADB_SERVER_PORT", std::to_string(free_port()).c_str(), 1);
  look_up_tools() = tool_paths(tools.dir().string());

  std::uint16_t port = 0;
  const int listen_fd = listen_on_free_port(port);
  ASSERT_GE(listen_fd, 0);
  auto server = std::make_unique<HttpServer>(ENDPOINTS, look_up_tools());
  std::string error;
  ASSERT_TRUE(server->start(listen_fd, error)) << error;

  // The first request starts the look-up; the others come while it runs.
  auto first = std::async(std::launch::async, [&] { return status_of(port, "/look/"); });
  ASSERT_TRUE(eventually([&] { return fs::exists(started); }, 30s)) << "no look-up ran";
  auto failing = std::async(std::launch::async, [&] { return status_of(port, "/look/fails"); });
  auto last = std::async(std::launch::async, [&] { return status_of(port, "/look/"); });
  // The look-up ends once all three wait for it.
  EXPECT_TRUE(eventually([] { return waiting_requests.load() == 3; }, 30s));
  std::ofstream(gate).close();

  EXPECT_EQ(first.get(), 200);
  EXPECT_EQ(failing.get(), 500);
  EXPECT_EQ(last.get(), 200);
  auto stopped = std::async(std::launch::async, [&] { server->stop(); });
  const bool stop_ended = stopped.wait_for(30s) == std::future_status::ready;
  EXPECT_TRUE(stop_ended) << "the stop waits for a request that is never answered";
  if (!stop_ended) {
    server.release();  // the stop still waits on its thread
    std::_Exit(1);
  }
}

}  // namespace
}  // namespace quorbel::testing
