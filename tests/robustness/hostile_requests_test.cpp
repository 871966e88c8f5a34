// Requests no browser sends, over raw sockets: each gets a sane answer or a
// closed connection, and the agent serves the next /ping/ as usual.
#include <gtest/gtest.h>

#include <functional>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "agent_fixture.hpp"
#include "agent_replies.hpp"
#include "banner.hpp"
#include "raw_client.hpp"
#include "still_serving.hpp"

namespace quorbel::testing {
namespace {

using namespace std::string_literals;

// Zero is no HTTP status, so it can stand in the same set as real ones and be compared with a
// reply's status.
constexpr int CLOSED = 0;  // the agent closed the connection without a reply

// Holds no Agent, unlike Frame: each test starts its own once its requests are built. As a local
// of the test body, that agent is gone before tools and port are.
class HostileRequests : public ::testing::Test {
 protected:
  PortLock port;
  ToolsFolder tools;
};

// The fixed seed gives the same bytes on every run, so a failure can be repeated.
std::string noise(std::size_t size) {
  std::mt19937 bytes(8004);
  std::string text(size, '\0');
  for (auto& c : text) c = static_cast<char>(bytes() & 0xff);
  return text;
}

// Each header must bring its own CRLF. Callers state the body's length or encoding themselves,
// which lets a case contradict the body it sends.
std::string post(const std::string& headers, const std::string& body) {
  return http_request("POST /ping/", headers, body);
}

// No line here is long; the sum is. For 20,000 headers the lines run from 14 + 1 to 14 + 5 bytes
// and total 368,890.
std::string many_headers(int count) {
  std::string headers;
  for (int i = 0; i < count; ++i) headers += "X-Header-" + std::to_string(i) + ": v\r\n";
  return headers;
}

TEST_F(HostileRequests, EachBadRequestIsRefusedAndTheAgentServesOn) {
  struct Case {
    const char* what;
    std::string bytes;
    std::set<int> answers;  // the statuses the agent may answer with; CLOSED: none
  };
  // The raw NUL needs the s suffix: built from a plain literal, the string would stop at "GET
  // /nothing". In the short chunk, the five bytes taken are "ab", CR, LF and "0"; the CRLF after
  // them fits, and the empty line that follows stands where the next chunk size should be.
  const Case cases[] = {
      {"a garbage request line", "BLAH BLAH BLAH\r\n\r\n", {400}},
      {"binary noise", noise(4096), {400, CLOSED}},
      {"HTTP/0.9 request", "GET /ping/\r\n", {400}},
      {"a 200 KB header",
       http_request("GET /ping/", "X-Big: " + std::string(200000, 'a') + "\r\n"),
       {431}},
      {"20,000 headers", http_request("GET /ping/", many_headers(20000)), {431}},
      // A raw NUL in the path is refused, or ends it: it never reaches a handler.
      {"a raw NUL in the path",
       "GET /nothing\0/ping/ HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"s,
       {400, 404}},
      {"%00 in the path", get_request("/ping/%00"), {404}},
      {"%00 before the endpoint path", get_request("/nothing%00/ping/"), {404}},
      {"invalid UTF-8 in the path", get_request("/ping/\xff\xfe"), {404}},
      {"a truncated UTF-8 sequence as the path", get_request("/\xc3\x28/"), {404}},
      {"a lone % at the end", get_request("/ping/%"), {404}},
      {"% and one hex digit", get_request("/ping%2"), {404}},
      {"% and no hex digits", get_request("/%zz/ping/"), {404}},
      {"a negative Content-Length", post("Content-Length: -1\r\n", ""), {400}},
      {"a Content-Length beyond 64 bits",
       post("Content-Length: 99999999999999999999999\r\n", ""),
       {400, 413}},
      {"a Content-Length the body never reaches",
       post("Content-Length: 1000000000\r\n", "abc"),
       {CLOSED}},
      {"a chunk size that is not hex",
       post("Transfer-Encoding: chunked\r\n", "zz\r\nabc\r\n0\r\n\r\n"),
       {400}},
      {"a chunk size beyond 64 bits",
       post("Transfer-Encoding: chunked\r\n", "FFFFFFFFFFFFFFFFFFFF\r\nabc\r\n0\r\n\r\n"),
       {400, 413}},
      {"a chunk shorter than its size",
       post("Transfer-Encoding: chunked\r\n", "5\r\nab\r\n0\r\n\r\n"),
       {400}},
      {"a chunked body that stops",
       post("Transfer-Encoding: chunked\r\n", "5\r\nabcde\r\n"),
       {CLOSED}},
      {"half a request line, then a close", "GET /pi", {CLOSED}},
      {"headers without their end, then a close",
       "GET /ping/ HTTP/1.1\r\nHost: 127.0.0.1\r\n",
       {CLOSED}},
  };
  Agent agent(tools);
  // Taken before the first client connects, so that no case's connection is in the baseline.
  const int descriptors = settled_descriptors(agent.pid());
  for (const auto& c : cases) {
    RawClient client;
    // The count sent is not checked, since the agent may refuse a large head before it has taken
    // all of it.
    client.send(c.bytes);
    // Ends only the sending side; the reply can still be read. Without it, the cases that stop
    // midway would leave the agent waiting for more bytes.
    client.finish_sending();
    const RawReply reply = client.read_reply();
    EXPECT_EQ(c.answers.count(reply.status), 1u)
        << c.what << ": answered " << reply.status << " " << reply.body;
    EXPECT_NE(reply.body, ok_reply()) << c.what << ": served as /ping/";
    client.hang_up();
    expect_still_serving(agent, std::string("after ") + c.what);
  }
  // Polled, because the agent may close its end a little after the client hangs up.
  EXPECT_TRUE(eventually([&] { return open_descriptors(agent.pid()) == descriptors; }))
      << "the agent holds " << open_descriptors(agent.pid()) - descriptors
      << " more descriptors than before";
  EXPECT_EQ(after_banner(agent.out_lines()), Lines{}) << agent.out();
  EXPECT_EQ(agent.err(), "");
}

// A request line that never ends: the agent gives up on it early and its
// memory does not grow with what the client keeps sending.
TEST_F(HostileRequests, EndlessRequestLineKeepsMemoryBounded) {
  Agent agent(tools);
  // One served request first, so that what the agent sets up for it is not counted as growth.
  ASSERT_EQ(get("/ping/").status, 200);
  const long before = resident_kib(agent.pid());
  RawClient client;
  const std::size_t total = 64u << 20;
  const std::size_t sent = client.send_repeated("GET /", "a", total);
  const RawReply reply = client.read_reply();
  // Measured before hang_up(), while memory held for this connection would still show.
  const long after = resident_kib(agent.pid());
  std::cout << "request line: " << sent << " of " << total << " bytes written, answered "
            << reply.status << "; agent RSS " << before << " KiB before, " << after
            << " KiB after\n";
  EXPECT_TRUE(reply.status == 414 || reply.status == CLOSED) << reply.status;
  // The bound, 65,536 KiB, equals the 64 MiB offered: an agent that stored the whole line would
  // reach it.
  EXPECT_LT(after - before, 64 * 1024) << "the agent kept the request line";
  client.hang_up();
  expect_still_serving(agent, "after a 64 MiB request line");
}

// Requests sent back to back before any reply are all answered, in order.
TEST_F(HostileRequests, FiftyPipelinedRequestsAnsweredInOrder) {
  struct Kind {
    std::string request;
    int status;
  };
  // The POST carries a body on purpose: if "hello" were left unread, it would run into the next
  // request and upset the replies after it.
  const Kind kinds[] = {
      {get_request("/ping/"), 200},
      {http_request("OPTIONS /ucheck/"), 204},
      {get_request("/nothing/"), 404},
      {post("Content-Length: 5\r\n", "hello"), 200},
      {http_request("PUT /ping/", "Content-Length: 0\r\n"), 405},
  };
  std::string requests;
  std::vector<int> expected;
  // Seeded with a constant, so the mix of kinds is the same on every run.
  std::minstd_rand pick(50);
  for (int i = 0; i < 50; ++i) {
    const Kind& kind = kinds[pick() % std::size(kinds)];
    requests += kind.request;
    expected.push_back(kind.status);
  }
  Agent agent(tools);
  RawClient client;
  // Everything is written before the first read, so the agent has later requests waiting while it
  // answers earlier ones.
  ASSERT_EQ(client.send(requests), requests.size());
  std::vector<int> answered;
  for (int i = 0; i < 50; ++i) {
    const RawReply reply = client.read_reply();
    answered.push_back(reply.status);
    if (reply.status == 200) {
      EXPECT_EQ(reply.body, ok_reply()) << "reply " << i;
    }
  }
  // Replies are matched to requests by status alone, so a swap shows where neighbouring kinds
  // differ in status.
  EXPECT_EQ(answered, expected);
  client.hang_up();
  expect_still_serving(agent, "after 50 pipelined requests");
}

}  // namespace
}  // namespace quorbel::testing
