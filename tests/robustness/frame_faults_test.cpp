// The HTTP frame in this test's own process, serving endpoints of the test's
// own on a free port: a reply whose write has to wait keeps its own bytes
// while other replies are made, a failure in a handler or in making a
// reply's bytes answers 500 or closes that one connection while the frame
// goes on serving, and a connection whose client keeps it waiting past its
// time limit is closed, but never while a command runs.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <new>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "http_head.hpp"
#include "service/base/locations.hpp"
#include "service/base/reply.hpp"
#include "service/http/server.hpp"

namespace quorbel::testing {
namespace {

using namespace std::chrono_literals;

std::atomic<std::size_t> forbidden_count{0};
constexpr std::string_view WRITING_FAILS = "this reply's bytes cannot be made";

// Bodies of many lengths, so that replies end anywhere in a segment.
Outcome forbidden(const ToolPaths&, const std::string&) {
  return Reply{403, true, "text/plain", std::string(1000 + forbidden_count++ % 97, 'f')};
}

Outcome missing(const ToolPaths&, const std::string&) {
  return Reply{404, true, "text/plain", "missing"};
}

Outcome ok(const ToolPaths&, const std::string&) {
  return Reply{200, true, "text/plain", "ok"};
}

Outcome out_of_memory(const ToolPaths&, const std::string&) {
  throw std::bad_alloc();
}

Outcome writing_fails(const ToolPaths&, const std::string&) {
  return Reply{200, true, "text/plain", std::string(WRITING_FAILS)};
}

void deferred_throws(const ToolPaths&, const std::string&, Responder) {
  throw std::runtime_error("the look-up could not start");
}

// Runs longer than the shortened idle limit.
Outcome slow(const ToolPaths&, const std::string&) {
  std::this_thread::sleep_for(2500ms);
  return Reply{200, true, "text/plain", "slow"};
}

void deferred_answers_then_throws(const ToolPaths&, const std::string&, Responder respond) {
  respond(Reply{200, true, "text/plain", "answered"});
  throw std::runtime_error("a failure after the answer");
}

void deferred_answers_twice(const ToolPaths&, const std::string&, Responder respond) {
  respond(Reply{200, true, "text/plain", "answered"});
  respond(Reply{404, true, "text/plain", "answered again"});
}

// Lets go of its responder without an answer.
void deferred_drops_responder(const ToolPaths&, const std::string&, Responder) {}

const Endpoint ENDPOINTS[] = {
    {.path = "/forbidden/", .serving = Serving::COMMANDS, .handler = &forbidden},
    {.path = "/missing/", .serving = Serving::COMMANDS, .handler = &missing},
    {.path = "/ok/", .serving = Serving::COMMANDS, .handler = &ok},
    {.path = "/fixed/", .serving = Serving::AT_ONCE, .handler = &ok},
    {.path = "/out-of-memory/", .serving = Serving::COMMANDS, .handler = &out_of_memory},
    {.path = "/slow/", .serving = Serving::COMMANDS, .handler = &slow},
    {.path = "/writing-fails/", .serving = Serving::COMMANDS, .handler = &writing_fails},
    {.path = "/deferred-throws/", .serving = Serving::DEFERRED, .deferred = &deferred_throws},
    {.path = "/deferred-throws-on-page/",
     .serving = Serving::DEFERRED,
     .audience = Audience::THIS_COMPUTER,
     .deferred = &deferred_throws},
    {.path = "/deferred-answers-then-throws/",
     .serving = Serving::DEFERRED,
     .deferred = &deferred_answers_then_throws},
    {.path = "/deferred-answers-twice/",
     .serving = Serving::DEFERRED,
     .deferred = &deferred_answers_twice},
    {.path = "/deferred-drops-responder/",
     .serving = Serving::DEFERRED,
     .deferred = &deferred_drops_responder},
};

// A server of ENDPOINTS on a free port of 127.0.0.1.
class FrameFaults : public ::testing::Test {
 protected:
  void SetUp() override {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(fd, 0);
    // A small send buffer, which accepted connections take over: a reply's
    // write soon has to wait for a client that does not read.
    const int small = 4096;
    setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(listen(fd, 512), 0);
    socklen_t size = sizeof address;
    getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size);
    port_ = ntohs(address.sin_port);
    FrameHooks hooks;
    hooks.before_reply = [](const Reply& reply) {
      if (reply.body == WRITING_FAILS) throw std::bad_alloc();
    };
    hooks.on_loop_failure = [this] { ++loop_failures_; };
    quorbel::FrameLimits limits;
    shorten(limits);
    server_ = std::make_unique<HttpServer>(ENDPOINTS, tools_, std::move(hooks), limits);
    std::string error;
    ASSERT_TRUE(server_->start(fd, error)) << error;
  }

  // The time limits the server is made with.
  virtual void shorten(quorbel::FrameLimits&) {}

  void TearDown() override {
    if (server_) server_->stop();
    EXPECT_EQ(loop_failures_.load(), 0) << "a failure left a loop";
  }

  // A client, with a small receive buffer and small segments when asked.
  int connect_client(int receive_buffer = 0, int segment = 0) const {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (receive_buffer > 0) {
      setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &receive_buffer, sizeof receive_buffer);
    }
    if (segment > 0) setsockopt(fd, IPPROTO_TCP, TCP_MAXSEG, &segment, sizeof segment);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port_);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
      close(fd);
      return -1;
    }
    return fd;
  }

  ToolPaths tools_ = tool_paths("/nonexistent");
  std::uint16_t port_ = 0;
  std::atomic<int> loop_failures_{0};
  std::unique_ptr<HttpServer> server_;
};

std::string request(std::string_view path, std::string_view connection = {}) {
  std::string text = "GET " + std::string(path) + " HTTP/1.1\r\nHost: 127.0.0.1:8004\r\n";
  if (!connection.empty()) text += "Connection: " + std::string(connection) + "\r\n";
  return text + "\r\n";
}

bool send_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t sent = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (sent <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(sent));
  }
  return true;
}

// Reads replies off a connection, each by its Content-Length; every wait is
// bounded.
class Replies {
 public:
  explicit Replies(int fd) : fd_(fd) {}

  struct One {
    std::string status_line;  // "" when the connection ended first
    int status = 0;
    std::string body;
  };

  One next() {
    for (;;) {
      if (auto reply = complete()) return *reply;
      if (!fill()) return {};
    }
  }

  // The next reply when all of it has come already.
  std::optional<One> complete() {
    const std::size_t end = pending_.find("\r\n\r\n");
    if (end == std::string::npos) return std::nullopt;
    One reply;
    const std::string head = pending_.substr(0, end);
    reply.status_line = head.substr(0, head.find("\r\n"));
    const auto parsed = parse_http_head(head);
    if (!parsed) return reply;  // not a reply: its status line tells
    std::size_t length = 0;
    if (const auto it = parsed->headers.find("content-length"); it != parsed->headers.end()) {
      length = std::stoul(it->second);
    }
    if (pending_.size() < end + 4 + length) return std::nullopt;
    pending_.erase(0, end + 4);
    reply.status = parsed->status;
    reply.body = pending_.substr(0, length);
    pending_.erase(0, length);
    return reply;
  }

  // Reads at most about `most` bytes of what has come, waiting a little.
  void take_some(std::size_t most) {
    pollfd watched{fd_, POLLIN, 0};
    if (poll(&watched, 1, 20) <= 0) return;
    char buffer[4096];
    const ssize_t got = recv(fd_, buffer, std::min(most, sizeof buffer), 0);
    if (got > 0) pending_.append(buffer, static_cast<std::size_t>(got));
  }

  // True when the server closed the connection with nothing more to read.
  bool ended() { return pending_.empty() && !fill(); }

 private:
  bool fill() {
    pollfd watched{fd_, POLLIN, 0};
    if (poll(&watched, 1, 10'000) <= 0) return false;
    char buffer[65536];
    const ssize_t got = recv(fd_, buffer, sizeof buffer, 0);
    if (got <= 0) return false;
    pending_.append(buffer, static_cast<std::size_t>(got));
    return true;
  }

  int fd_;
  std::string pending_;
};

// One request on a connection of its own.
Replies::One ask(int fd, std::string_view path) {
  if (fd < 0 || !send_all(fd, request(path, "close"))) return {};
  Replies replies(fd);
  Replies::One reply = replies.next();
  close(fd);
  return reply;
}

// Clients that pipeline many requests and read slowly, a little at a time,
// so that their replies' writes wait again and again, while replies of other
// statuses are made on the same loops; each then reads exactly its own
// replies. Small segments and replies of many lengths make a write that waits
// before its first byte went out come often.
TEST_F(FrameFaults, WaitingReplyKeepsItsOwnBytesWhileOthersAreMade) {
  constexpr int SLOW_CLIENTS = 8;
  constexpr int PIPELINED = 800;
  std::vector<int> slow;
  std::vector<std::thread> senders;
  std::string many;
  for (int i = 0; i < PIPELINED; ++i) many += request("/forbidden/");
  for (int i = 0; i < SLOW_CLIENTS; ++i) {
    slow.push_back(connect_client(2048, 100));
    ASSERT_GE(slow.back(), 0);
    senders.emplace_back([fd = slow.back(), &many] { send_all(fd, many); });
  }
  std::vector<Replies> readers;
  for (const int fd : slow) readers.emplace_back(fd);
  std::vector<int> read(slow.size(), 0);
  for (int round = 0; std::count(read.begin(), read.end(), PIPELINED) < SLOW_CLIENTS; ++round) {
    ASSERT_LT(round, 20'000) << "the slow clients' replies did not all come";
    for (std::size_t i = 0; i < slow.size(); ++i) {
      if (read[i] == PIPELINED) continue;
      readers[i].take_some(3000);
      while (auto reply = readers[i].complete()) {
        ASSERT_EQ(reply->status_line, "HTTP/1.1 403 Forbidden")
            << "client " << i << ", reply " << read[i];
        ASSERT_EQ(reply->body.find_first_not_of('f'), std::string::npos)
            << "client " << i << ", reply " << read[i];
        ++read[i];
      }
    }
    for (const char* path : {"/missing/", "/out-of-memory/"}) {
      EXPECT_NE(ask(connect_client(), path).status, 0) << path;
    }
  }
  for (auto& sender : senders) sender.join();
  for (const int fd : slow) close(fd);
}

// A deferred handler's faults are among them: one that answers twice is
// answered once, and one that lets go of its responder unanswered has its
// connection closed without a reply, and holds no stop (TearDown's).
TEST_F(FrameFaults, FailureAnswers500AndTheFrameServesOn) {
  const struct {
    std::string_view path;
    int status;  // 0: the connection closes without a reply
    std::string_view body;
  } cases[] = {
      {"/out-of-memory/", 500, "Internal Server Error\n"},
      {"/writing-fails/", 500, "Internal Server Error\n"},
      {"/deferred-throws/", 500, "Internal Server Error\n"},
      {"/deferred-throws-on-page/", 500, "Internal Server Error\n"},
      {"/deferred-answers-then-throws/", 200, "answered"},
      {"/deferred-answers-twice/", 200, "answered"},
      {"/deferred-drops-responder/", 0, ""},
  };
  for (const auto& [path, status, body] : cases) {
    SCOPED_TRACE(path);
    // Twice on one connection: the failure closes it after its 500.
    const int fd = connect_client();
    ASSERT_GE(fd, 0);
    ASSERT_TRUE(send_all(fd, request(path) + request("/ok/")));
    Replies replies(fd);
    const Replies::One reply = replies.next();
    EXPECT_EQ(reply.status, status);
    EXPECT_EQ(reply.body, body);
    if (status == 200) {
      EXPECT_EQ(replies.next().body, "ok");
    } else {
      EXPECT_TRUE(replies.ended()) << "the connection goes on after a failure";
    }
    close(fd);
    // The next request, on a new connection, is served.
    const Replies::One next = ask(connect_client(), "/ok/");
    EXPECT_EQ(next.status, 200);
    EXPECT_EQ(next.body, "ok");
    EXPECT_EQ(ask(connect_client(), "/fixed/").body, "ok");
  }
}

// The frame with time limits of a second. The suite shares its name with the
// limits' type, which is therefore named in full.
class FrameLimits : public FrameFaults {
 protected:
  void shorten(quorbel::FrameLimits& limits) override {
    limits.idle_limit = LIMIT;
    limits.linger_limit = LIMIT;
  }
  static constexpr std::chrono::seconds LIMIT{1};
  // A limit is kept to the sweep's grain, a second; the rest is room for a
  // loaded machine and a sanitizer's slowness.
  static constexpr std::chrono::seconds LATEST = LIMIT + 1s + 6s;
};

// How long until the server ends the connection: reads and drops what comes
// (replies before the end) until the end, for 15 s at most.
std::optional<std::chrono::milliseconds> time_to_end(int fd) {
  const auto start = std::chrono::steady_clock::now();
  const auto deadline = start + 15s;
  char buffer[65536];
  while (std::chrono::steady_clock::now() < deadline) {
    pollfd watched{fd, POLLIN, 0};
    if (poll(&watched, 1, 100) <= 0) continue;
    if (recv(fd, buffer, sizeof buffer, 0) <= 0) {
      return std::chrono::duration_cast<std::chrono::milliseconds>(
          std::chrono::steady_clock::now() - start);
    }
  }
  return std::nullopt;
}

// A connection that keeps the server waiting is closed once the limit has
// passed, and within a second more (the sweep's grain), not before.
TEST_F(FrameLimits, ConnectionThatKeepsTheServerWaitingIsClosedAfterTheLimit) {
  const struct {
    const char* what;
    std::string sent;
    int replies_first;  // replies read before the wait begins
  } cases[] = {
      {"idle after a reply", request("/fixed/"), 1},
      {"nothing sent at all", "", 0},
      {"a head that stops half-way", "GET /fixed/ HTTP/1.1\r\nHost: 127.0.0.1", 0},
      {"a body that stops half-way",
       "POST /fixed/ HTTP/1.1\r\nHost: 127.0.0.1:8004\r\nContent-Length: 100\r\n\r\n0123456789", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const int fd = connect_client();
    ASSERT_GE(fd, 0);
    ASSERT_TRUE(send_all(fd, c.sent));
    Replies replies(fd);
    for (int i = 0; i < c.replies_first; ++i) ASSERT_EQ(replies.next().body, "ok");
    const auto waited = time_to_end(fd);
    ASSERT_TRUE(waited.has_value()) << "the connection was not closed";
    EXPECT_GE(*waited, LIMIT - 100ms);
    EXPECT_LE(*waited, LATEST);
    close(fd);
  }
}

// After a closing reply the server reads and drops what its client still
// sends, for the linger limit, and then closes: the client's sends fail.
TEST_F(FrameLimits, ClosingConnectionLingersForTheLimitThenCloses) {
  const int fd = connect_client();
  ASSERT_GE(fd, 0);
  ASSERT_TRUE(send_all(fd, request("/fixed/", "close")));
  Replies replies(fd);
  ASSERT_EQ(replies.next().body, "ok");
  const auto start = std::chrono::steady_clock::now();
  std::optional<std::chrono::milliseconds> refused;
  while (!refused && std::chrono::steady_clock::now() < start + 15s) {
    if (::send(fd, "x", 1, MSG_NOSIGNAL) != 1) {
      refused = std::chrono::duration_cast<std::chrono::milliseconds>(
          std::chrono::steady_clock::now() - start);
    }
    std::this_thread::sleep_for(50ms);
  }
  close(fd);
  ASSERT_TRUE(refused.has_value()) << "the server still read the client's bytes after 15 s";
  EXPECT_GE(*refused, LIMIT - 100ms);
  EXPECT_LE(*refused, LATEST);
}

// A reply whose client does not read is given up once a write has waited
// past the limit: the connection ends long before all its replies came.
TEST_F(FrameLimits, WriteThatWaitsPastTheLimitEndsTheConnection) {
  constexpr int PIPELINED = 2000;
  const int fd = connect_client(2048);
  ASSERT_GE(fd, 0);
  std::string many;
  for (int i = 0; i < PIPELINED; ++i) many += request("/forbidden/");
  std::thread sender([fd, &many] { send_all(fd, many); });
  // The server ends the connection with requests of it unread: the client's
  // end is reset, while it has read nothing.
  const auto start = std::chrono::steady_clock::now();
  bool ended = false;
  while (!ended && std::chrono::steady_clock::now() < start + 15s) {
    tcp_info info{};
    socklen_t size = sizeof info;
    ended = getsockopt(fd, IPPROTO_TCP, TCP_INFO, &info, &size) != 0 ||
            info.tcpi_state != TCP_ESTABLISHED;
    if (!ended) std::this_thread::sleep_for(50ms);
  }
  EXPECT_TRUE(ended) << "the connection is still open after 15 s";
  Replies replies(fd);
  int read = 0;
  while (replies.next().status == 403) ++read;
  sender.join();
  close(fd);
  EXPECT_LT(read, PIPELINED) << "every reply came although the client read none until then";
}

// A command that runs longer than the limit is never cut short, and the
// connection serves on afterwards.
TEST_F(FrameLimits, CommandLongerThanTheLimitIsAnswered) {
  const int fd = connect_client();
  ASSERT_GE(fd, 0);
  ASSERT_TRUE(send_all(fd, request("/slow/") + request("/ok/")));
  Replies replies(fd);
  EXPECT_EQ(replies.next().body, "slow");
  EXPECT_EQ(replies.next().body, "ok");
  close(fd);
}

}  // namespace
}  // namespace quorbel::testing
