// What the agent's HTTP frame does for every endpoint alike, over raw sockets:
// which connections it keeps open, the Date on each reply, request bodies it
// reads and drops, 100-continue, HEAD, the size of a request's head, and
// request lines of other HTTP versions.
#include <gtest/gtest.h>

#include <chrono>
#include <ctime>
#include <optional>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>

#include "agent_fixture.hpp"
#include "agent_replies.hpp"
#include "raw_client.hpp"

namespace quorbel::testing {
namespace {

class Frame : public ::testing::Test {
 protected:
  PortLock port;
  ToolsFolder tools;
  Agent agent{tools};
};

// What is wrong with a Date value, or "" when it is an IMF-fixdate of a
// second from `not_before` to `not_after` of this test's clock.
std::string date_fault(const std::string& value, std::time_t not_before, std::time_t not_after) {
  static const std::regex FIXDATE(
      R"((Mon|Tue|Wed|Thu|Fri|Sat|Sun), \d\d )"
      R"((Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec) \d{4} \d\d:\d\d:\d\d GMT)");
  if (!std::regex_match(value, FIXDATE)) return "not an IMF-fixdate";
  std::tm fields{};
  strptime(value.c_str(), "%a, %d %b %Y %H:%M:%S GMT", &fields);
  const std::time_t stamped = timegm(&fields);
  // Written out again, the time reads the same: the weekday fits the date.
  char again[40];
  std::strftime(again, sizeof again, "%a, %d %b %Y %H:%M:%S GMT", gmtime_r(&stamped, &fields));
  if (value != again) return std::string("not a real date; it would be ") + again;
  if (stamped < not_before || stamped > not_after) {
    return std::to_string(stamped - not_before) + " s from the clock as the request was sent, " +
           std::to_string(not_after - not_before) + " s from it to the reply";
  }
  return "";
}

// One request on `client` and its reply, whose Date is checked against the
// clock before the request and after the reply.
RawReply dated_reply(RawClient& client, const std::string& request, const std::string& what) {
  const std::time_t before = std::time(nullptr);
  client.send(request);
  RawReply reply = client.read_reply();
  const std::time_t after = std::time(nullptr);
  const auto date = reply.headers.find("date");
  if (date == reply.headers.end()) {
    ADD_FAILURE() << what << ": no Date";
  } else {
    EXPECT_EQ(date_fault(date->second, before, after), "") << what << ": Date: " << date->second;
  }
  return reply;
}

std::string long_path(std::size_t length) {
  std::string path(length, 'p');
  path.front() = '/';
  return path;
}

// A GET of /ping/ whose Cookie header holds `size` bytes.
std::string cookie_request(std::size_t size) {
  return http_request("GET /ping/", "Cookie: " + std::string(size, 'c') + "\r\n");
}

// One chunk of a chunked body.
std::string chunk(std::string_view data, std::string_view extension = {}) {
  std::ostringstream text;
  text << std::hex << data.size() << extension << "\r\n" << data << "\r\n";
  return text.str();
}

TEST_F(Frame, ConnectionIsKeptOrClosedAsTheVersionAndConnectionHeaderSay) {
  struct Case {
    const char* what;
    std::string request;  // sent twice on a connection that stays open
    bool stays_open;
  };
  const Case cases[] = {
      {"HTTP/1.0", "GET /ping/ HTTP/1.0\r\n\r\n", false},
      {"HTTP/1.0, Connection: keep-alive", "GET /ping/ HTTP/1.0\r\nConnection: keep-alive\r\n\r\n",
       true},
      {"HTTP/1.0, Connection: Keep-Alive (any case)",
       "GET /ping/ HTTP/1.0\r\nConnection: Keep-Alive\r\n\r\n", true},
      {"HTTP/1.1", get_request("/ping/"), true},
      {"HTTP/1.1, Connection: close", http_request("GET /ping/", "Connection: close\r\n"), false},
      {"HTTP/1.1, Connection: Close (any case)",
       http_request("GET /ping/", "Connection: Close\r\n"), false},
  };
  for (const auto& c : cases) {
    RawClient client;
    ASSERT_EQ(client.send(c.request), c.request.size()) << c.what;
    EXPECT_EQ(client.read_reply().body, ok_reply()) << c.what;
    if (c.stays_open) {
      ASSERT_EQ(client.send(c.request), c.request.size()) << c.what << ": closed after one reply";
      EXPECT_EQ(client.read_reply().body, ok_reply()) << c.what << ": second request";
    } else {
      EXPECT_TRUE(client.closed_by_agent()) << c.what << ": still open after the reply";
    }
  }
}

// Each reply is dated with the second it was sent in, fixed replies (made
// once, at start) too, on a connection kept from before as on new ones: two
// rounds of replies, seconds apart. The answers to heads too large are dated
// too: HeadSizeDecidesTheAnswer.
TEST_F(Frame, EachReplyIsDatedWithTheSecondOfItsSending) {
  struct Case {
    const char* what;
    std::string request;
    int status;
  };
  const Case cases[] = {
      {"/ping/", get_request("/ping/"), 200},
      {"a preflight", http_request("OPTIONS /ucheck/"), 204},
      {"an unknown path", get_request("/nothing/"), 404},
      {"PUT", http_request("PUT /ping/", "Content-Length: 0\r\n"), 405},
      {"a garbage request line", "BLAH BLAH BLAH\r\n\r\n", 400},
  };
  RawClient kept;
  std::time_t last = 0;
  for (const char* round : {"first round", "second round"}) {
    SCOPED_TRACE(round);
    // This round begins two seconds of the clock after the last one.
    while (std::time(nullptr) < last + 2)
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    for (const auto& c : cases) {
      RawClient client;
      EXPECT_EQ(dated_reply(client, c.request, c.what).status, c.status) << c.what;
    }
    EXPECT_EQ(dated_reply(kept, get_request("/ping/"), "/ping/ on a kept connection").body,
              ok_reply());
    last = std::time(nullptr);
  }
}

// Bodies made of requests: a frame that left any of one unread would answer them.
TEST_F(Frame, RequestBodiesAreReadAndDropped) {
  std::string requests;
  while (requests.size() < (2u << 20)) requests += get_request("/nothing/");
  requests.resize(2u << 20);
  std::string big_chunks;
  for (std::size_t at = 0; at < requests.size(); at += 0x10000) {
    big_chunks += chunk(std::string_view(requests).substr(at, 0x10000));
  }
  struct Case {
    const char* what;
    std::string request;
  };
  const Case cases[] = {
      {"2 MiB by Content-Length",
       http_request("POST /ping/", "Content-Length: 2097152\r\n", requests)},
      {"chunks with an extension and a trailer",
       http_request("POST /ping/", "Transfer-Encoding: chunked\r\n",
                    chunk("hello", ";name=value") + chunk("abcdefghijklmnopqrstuvwxyz") +
                        chunk(get_request("/nothing/")) + "0\r\nX-Trailer: done\r\n\r\n")},
      {"2 MiB in 64 KiB chunks",
       http_request("POST /ping/", "Transfer-Encoding: chunked\r\n", big_chunks + "0\r\n\r\n")},
  };
  for (const auto& c : cases) {
    RawClient client;
    ASSERT_EQ(client.send(c.request), c.request.size()) << c.what << ": answered before the body";
    const RawReply reply = client.read_reply();
    EXPECT_EQ(reply.status, 200) << c.what;
    EXPECT_EQ(reply.body, ok_reply()) << c.what;
    ASSERT_EQ(client.send(get_request("/ping/")), get_request("/ping/").size()) << c.what;
    EXPECT_EQ(client.read_reply().body, ok_reply()) << c.what << ": the next request";
  }
}

TEST_F(Frame, ExpectContinueGetsAnInterimReplyBeforeTheBody) {
  RawClient client;
  const std::string head =
      http_request("POST /ping/", "Content-Length: 5\r\nExpect: 100-continue\r\n");
  ASSERT_EQ(client.send(head), head.size());
  const RawReply interim = client.read_reply();
  EXPECT_EQ(interim.status, 100) << "the client would wait for it before sending the body";
  EXPECT_EQ(interim.body, "");
  ASSERT_EQ(client.send("hello"), 5u);
  const RawReply reply = client.read_reply();
  EXPECT_EQ(reply.status, 200);
  EXPECT_EQ(reply.body, ok_reply());
}

// A reply to HEAD has no body, whatever its Content-Length says: the next
// reply on the connection follows its head at once.
TEST_F(Frame, HeadIsRefusedWithoutABody) {
  struct Case {
    const char* path;
    int status;
  };
  const Case cases[] = {{"/ping/", 405}, {"/ucheck/", 405}, {"/nothing/", 404}};
  for (const auto& c : cases) {
    RawClient client;
    const std::string requests =
        http_request(std::string("HEAD ") + c.path) + get_request("/ping/");
    ASSERT_EQ(client.send(requests), requests.size()) << c.path;
    const RawReply head = client.read_head();
    EXPECT_EQ(head.status, c.status) << c.path;
    if (c.status == 405) {
      std::set<std::string> allowed;
      std::istringstream listed(head.headers.count("allow") ? head.headers.at("allow") : "");
      for (std::string method; std::getline(listed >> std::ws, method, ',');) {
        allowed.insert(method.substr(0, method.find_last_not_of(' ') + 1));
      }
      EXPECT_EQ(allowed, (std::set<std::string>{"GET", "POST", "OPTIONS"})) << c.path;
    }
    EXPECT_EQ(client.read_reply().body, ok_reply()) << c.path << ": a body came after the head";
  }
}

// A head of about 28 KB is answered (the cookies a browser carries for
// 127.0.0.1 can make one that size), and so is a request line of 30 KB; a
// Cookie that takes the head to 40 KB gets 431, a request line of 100 KB 414.
// Each answer is dated like any other.
TEST_F(Frame, HeadSizeDecidesTheAnswer) {
  struct Case {
    const char* what;
    std::string request;
    int status;
    std::optional<std::string> body;  // none: any
  };
  const Case cases[] = {
      {"a 27,000-byte Cookie", cookie_request(27000), 200, ok_reply()},
      {"a 30 KB request line", get_request(long_path(30000)), 404, std::nullopt},
      {"a 40,000-byte Cookie", cookie_request(40000), 431, std::nullopt},
      {"a 100 KB request line", get_request(long_path(100000)), 414, std::nullopt},
  };
  for (const auto& c : cases) {
    RawClient client;
    const RawReply reply = dated_reply(client, c.request, c.what);
    EXPECT_EQ(reply.status, c.status) << c.what;
    if (c.body) {
      EXPECT_EQ(reply.body, *c.body) << c.what;
    }
  }
}

// HTTP/1.1 is the version spoken, and a request without Host (curl-like
// tools may send one) is served.
TEST_F(Frame, OtherVersionsAreRefusedAndHostIsNotRequired) {
  struct Case {
    const char* what;
    std::string request;
    std::set<int> answers;
    std::optional<std::string> body;  // none: any
  };
  const Case cases[] = {
      {"an HTTP/2.0 request line over plain text",
       "GET /ping/ HTTP/2.0\r\nHost: 127.0.0.1:8004\r\n\r\n",
       {505, 400},
       std::nullopt},
      {"HTTP/1.1 without a Host header", "GET /ping/ HTTP/1.1\r\n\r\n", {200}, ok_reply()},
  };
  for (const auto& c : cases) {
    RawClient client;
    client.send(c.request);
    const RawReply reply = client.read_reply();
    EXPECT_EQ(c.answers.count(reply.status), 1u) << c.what << ": answered " << reply.status;
    if (c.body) {
      EXPECT_EQ(reply.body, *c.body) << c.what;
    }
  }
}

// A public page asks the browser's permission to reach this computer, and
// older browsers ask the agent too: the preflight of an endpoint for pages
// allows it when asked, the status page's paths never do.
TEST_F(Frame, PreflightAllowsAPublicPageToReachThisComputerWhenAsked) {
  const struct {
    const char* what;
    std::string request;
    const char* allowed;  // the answer's Access-Control-Allow-Private-Network; "" none
  } cases[] = {
      {"a device check, asked",
       http_request("OPTIONS /ucheck/", "Access-Control-Request-Private-Network: true\r\n"),
       "true"},
      {"a companion launch, asked",
       http_request("OPTIONS /replstart/emulator-5554",
                    "Origin: https://ide.example\r\nAccess-Control-Request-Method: GET\r\n"
                    "Access-Control-Request-Private-Network: true\r\n"),
       "true"},
      {"a device check, not asked", http_request("OPTIONS /ucheck/"), ""},
      {"a device check, asked with false",
       http_request("OPTIONS /ucheck/", "Access-Control-Request-Private-Network: false\r\n"), ""},
      {"the status page, asked",
       "OPTIONS / HTTP/1.1\r\nHost: 127.0.0.1:8004\r\n"
       "Access-Control-Request-Private-Network: true\r\n\r\n",
       ""},
  };
  for (const auto& c : cases) {
    RawClient client;
    client.send(c.request);
    const RawReply reply = client.read_reply();
    EXPECT_EQ(reply.status, 204) << c.what;
    const auto found = reply.headers.find("access-control-allow-private-network");
    const std::string allowed = found == reply.headers.end() ? "" : found->second;
    EXPECT_EQ(allowed, c.allowed) << c.what;
  }
  EXPECT_TRUE(tools.calls("adb").empty()) << "a preflight ran adb";
}

}  // namespace
}  // namespace quorbel::testing
