#include "service/http/reply_bytes.hpp"

#include <algorithm>
#include <cstring>
#include <ctime>
#include <map>
#include <mutex>

namespace quorbel {

namespace {

std::string make_status_line(unsigned status) {
  return "HTTP/1.1 " + std::to_string(status) + " " + std::string(reason_phrase(status)) + "\r\n";
}

void add_header(std::string& out, std::string_view name, std::string_view value) {
  out.append(name).append(": ").append(value).append("\r\n");
}

// "Date: <IMF-fixdate>\r\n" for the current second, made once a second on
// each thread that asks.
std::string_view date_line() {
  thread_local std::time_t second = -1;
  thread_local char line[64];
  thread_local std::size_t length = 0;
  const std::time_t now = std::time(nullptr);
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
      return {};
  }
}

// The reply's header lines after Date and Connection, the empty line and
// the body (none for a HEAD request).
std::string rest_of(const Reply& reply, bool head_request) {
  std::string out;
  out.reserve(256 + reply.body.size());
  if (reply.cross_origin) {
    add_header(out, ALLOW_ORIGIN_HEADER, ALLOW_ORIGIN_VALUE);
    add_header(out, ALLOW_HEADERS_HEADER, ALLOW_HEADERS_VALUE);
  }
  if (!reply.content_type.empty()) add_header(out, "Content-Type", reply.content_type);
  for (const auto& header : reply.headers) add_header(out, header.name, header.value);
  if (reply.status != 204) add_header(out, "Content-Length", std::to_string(reply.body.size()));
  out.append("\r\n");
  if (!head_request && reply.status != 204) out.append(reply.body);
  return out;
}

}  // namespace

std::string_view reason_phrase(unsigned status) {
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
  if (const auto found = KNOWN.find(status); found != KNOWN.end()) return found->second;
  // Only a status the table lacks: made once, and kept.
  static std::mutex mutex;
  static std::map<unsigned, std::string> others;
  std::lock_guard lock(mutex);
  return others.try_emplace(status, make_status_line(status)).first->second;
}

PreparedReply prepare_once(const Reply& reply) {
  return {status_line(reply.status), rest_of(reply, false)};
}

const OutgoingReply::Pieces& OutgoingReply::make(const Reply& reply, bool head_request,
                                                 Connection connection) {
  rest_ = rest_of(reply, head_request);
  return assemble(status_line(reply.status), rest_, connection);
}

const OutgoingReply::Pieces& OutgoingReply::use(const PreparedReply& prepared,
                                                Connection connection) {
  return assemble(prepared.status, prepared.rest, connection);
}

void OutgoingReply::skip(std::size_t written) {
  for (auto& piece : pieces_) {
    const std::size_t taken = std::min(written, piece.size());
    piece += taken;
    written -= taken;
  }
}

void OutgoingReply::release() {
  rest_ = std::string();
}

// `status` and `rest` stay in place until the write has ended: the status
// line is the table's, the rest this reply's own or one made at start.
const OutgoingReply::Pieces& OutgoingReply::assemble(std::string_view status, std::string_view rest,
                                                     Connection connection) {
  namespace net = boost::asio;
  const std::string_view date = date_line();
  const std::size_t date_size = std::min(date.size(), date_.size());
  std::memcpy(date_.data(), date.data(), date_size);
  const std::string_view kept = connection_line(connection);
  pieces_ = {net::buffer(status.data(), status.size()), net::buffer(date_.data(), date_size),
             net::buffer(kept.data(), kept.size()), net::buffer(rest.data(), rest.size())};
  return pieces_;
}

}  // namespace quorbel
