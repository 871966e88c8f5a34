/*
 * Decides how a request goes on once its head is read, and turns replies into HTTP/1.1 text. A
 * request passes the version check, routing, the endpoint's local-only gate, the preflight and the
 * method check in that order, and the first that objects or answers ends it with a ready reply.
 * What gets through carries its endpoint and the way it is served. The text side joins a status
 * line, a date line and a connection line, which are views of kept or constant text, with the
 * rest, built for each reply.
 */
#include "service/http_answer.hpp"

#include <ctime>
#include <map>
#include <mutex>

#include "service/local_only.hpp"

namespace quorbel {

namespace {

const std::string NOT_FOUND_BODY =
    "Not Found\nThe agent's status page is at " + std::string(STATUS_PAGE_ADDRESS) + "\n";

Reply plain(unsigned status, std::string_view body) {
  return Reply{status, false, "text/plain; charset=utf-8", std::string(body)};
}

// A status missing here still goes out, with the reason "Unknown"; a new one belongs both here and
// in the table of status_line, which spares it the lock.
std::string_view reason(unsigned status) {
  switch (status) {
    case 100:
      return "Continue";
    case 200:
      return "OK";
    case 204:
      return "No Content";
    case 400:
      return "Bad Request";
    case 403:
      return "Forbidden";
    case 404:
      return "Not Found";
    case 405:
      return "Method Not Allowed";
    case 414:
      return "URI Too Long";
    case 431:
      return "Request Header Fields Too Large";
    case 500:
      return "Internal Server Error";
    case 505:
      return "HTTP Version Not Supported";
    default:
      return "Unknown";
  }
}

std::string make_status_line(unsigned status) {
  return "HTTP/1.1 " + std::to_string(status) + " " + std::string(reason(status)) + "\r\n";
}

void add_header(std::string& out, std::string_view name, std::string_view value) {
  out.append(name).append(": ").append(value).append("\r\n");
}

}  // namespace

Reply frame_reply(const Endpoint& endpoint, unsigned status, std::string_view body) {
  if (endpoint.this_computer_only) {
    return local_page_reply(status, "text/plain; charset=utf-8", std::string(body));
  }
  return plain(status, body);
}

Reply failure_reply(bool this_computer_only) {
  constexpr std::string_view BODY = "Internal Server Error\n";
  if (this_computer_only)
    return local_page_reply(500, "text/plain; charset=utf-8", std::string(BODY));
  return plain(500, BODY);
}

Reply refusal(unsigned status) {
  return plain(status, std::string(reason(status)) + "\n");
}

Answer answer_request(std::span<const Endpoint> endpoints, const RequestHead& head) {
  Answer answer;
  // Checked first, so a request of another version gets its 505 whatever its path or method.
  if (head.version != 10 && head.version != 11) {
    answer.reply = refusal(505);
    return answer;
  }
  const std::string_view target = head.target;
  // Routing sees the path without its query: "/a?b=1" is looked up as "/a". Without a '?', find
  // gives npos and substr keeps the whole target.
  auto found = route(endpoints, target.substr(0, target.find('?')));
  if (!found) {
    // A browser tab of the status page asks for paths it does not have (a
    // favicon): the answer keeps to the tab like the page's own.
    answer.reply = local_page_reply(404, "text/plain; charset=utf-8", NOT_FOUND_BODY);
    return answer;
  }
  const std::string_view method = head.method;
  const auto host = head.host ? std::optional<std::string_view>(*head.host) : std::nullopt;
  // The gate comes before the preflight and method answers, so a request it turns down gets the
  // gate's reply and neither of those.
  if (auto own = local_only_gate(*found->endpoint, method, host, head.fetch)) {
    answer.reply = std::move(*own);
    return answer;
  }
  if (method == "OPTIONS") {
    answer.reply = Reply{
        204, true, {}, {}, {{std::string(ALLOW_METHODS_HEADER), std::string(ALLOW_METHODS_VALUE)}}};
    if (head.asks_private_network) {
      answer.reply.headers.push_back({"Access-Control-Allow-Private-Network", "true"});
    }
    return answer;
  }
  // HEAD is not let through either: past the gate it gets a 405 like any other method.
  if (method != "GET" && method != "POST") {
    answer.reply = frame_reply(*found->endpoint, 405, "Method Not Allowed\n");
    answer.reply.headers.push_back({"Allow", std::string(ALLOW_METHODS_VALUE)});
    return answer;
  }
  // Set only on this path: an answer of kind REPLY leaves endpoint null, so check the kind before
  // following it.
  answer.endpoint = found->endpoint;
  answer.rest = std::move(found->rest);
  switch (found->endpoint->serving) {
    case Serving::AT_ONCE:
      answer.kind = Answer::FIXED;
      break;
    case Serving::DEFERRED:
      answer.kind = Answer::DEFER;
      break;
    // A serving value without a case of its own above is run as a handler.
    default:
      answer.kind = Answer::RUN;
      break;
  }
  return answer;
}

std::string_view status_line(unsigned status) {
  // A reply's write may wait while other replies are made on the same loop:
  // every line stays in place for the life of the process.
  static const std::map<unsigned, std::string> KNOWN = [] {
    std::map<unsigned, std::string> lines;
    for (const unsigned known :
         {100u, 200u, 204u, 400u, 403u, 404u, 405u, 414u, 431u, 500u, 505u}) {
      lines.emplace(known, make_status_line(known));
    }
    return lines;
  }();
  // The table never changes once built, so threads can search it without a lock.
  if (const auto found = KNOWN.find(status); found != KNOWN.end()) return found->second;
  // Only a status the table lacks: made once, and kept.
  static std::mutex mutex;
  static std::map<unsigned, std::string> others;
  std::lock_guard lock(mutex);
  // Map nodes stay where they are when others are inserted and none is erased, so the returned
  // view outlives the lock.
  return others.try_emplace(status, make_status_line(status)).first->second;
}

// The view points into this thread's own buffer, which a call in a later second overwrites: copy
// it or finish with it before then, and do not keep it past the thread's end.
std::string_view date_line() {
  thread_local std::time_t second = -1;
  thread_local char line[64];
  thread_local std::size_t length = 0;
  const std::time_t now = std::time(nullptr);
  // The initial -1 makes a thread's first call format the line. It takes 37 bytes with English day
  // and month names: 6 for "Date: ", 29 for the date, 2 for the line end.
  if (now != second) {
    std::tm utc{};
    gmtime_r(&now, &utc);
    length = std::strftime(line, sizeof line, "Date: %a, %d %b %Y %H:%M:%S GMT\r\n", &utc);
    second = now;
  }
  return {line, length};
}

std::string_view connection_line(Connection connection) {
  switch (connection) {
    case Connection::KEEP_HTTP10:
      return "Connection: keep-alive\r\n";
    case Connection::CLOSE:
      return "Connection: close\r\n";
    default:
      // Plain KEEP sends no line, since an HTTP/1.1 connection persists by default.
      return {};
  }
}

std::string reply_rest(const Reply& reply, bool head_request) {
  std::string out;
  out.reserve(256 + reply.body.size());
  if (reply.cross_origin) {
    add_header(out, ALLOW_ORIGIN_HEADER, ALLOW_ORIGIN_VALUE);
    add_header(out, ALLOW_HEADERS_HEADER, ALLOW_HEADERS_VALUE);
  }
  if (!reply.content_type.empty()) add_header(out, "Content-Type", reply.content_type);
  for (const auto& header : reply.headers) add_header(out, header.name, header.value);
  // A 204 has no body and must not state a length. For a HEAD request the length still counts the
  // body left out: 5 bytes give "Content-Length: 5" and nothing after the empty line.
  if (reply.status != 204) add_header(out, "Content-Length", std::to_string(reply.body.size()));
  out.append("\r\n");
  if (!head_request && reply.status != 204) out.append(reply.body);
  return out;
}

std::string reply_text(const Reply& reply, bool head_request, Connection connection) {
  std::string out(status_line(reply.status));
  out.append(date_line()).append(connection_line(connection));
  // Must come last: it ends the header block with the empty line, so a header appended after it
  // would be read as body.
  out.append(reply_rest(reply, head_request));
  return out;
}

}  // namespace quorbel
