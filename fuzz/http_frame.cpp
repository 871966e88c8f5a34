// The frame's request handling on raw bytes, as a connection would meet them,
// without a socket: requests are read one after another (pipelined) with the
// frame's parser, each answered as the frame would answer it (a handler that
// runs commands is not called), until the bytes end or one cannot be read.
// Properties: every reply is well-formed HTTP/1.1 whose Content-Length is
// its body's length, a refusal is one of the frame's own statuses, and a
// request routed to an endpoint reached it by the method the frame allows.
#include <boost/asio/buffer.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/http/error.hpp>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>  // Boost 1.74's Asio uses std::exchange without including it

#include "check.hpp"
#include "service/http/frame_state.hpp"
#include "service/http/reply_bytes.hpp"
#include "service/http/request_handling.hpp"
#include "service/http/request_parser.hpp"
#include "tooling/endpoints/endpoints.hpp"

namespace {

using quorbel::fuzz::require;

// The bytes that go on the wire, made as a connection makes them.
std::string wire_bytes(const quorbel::OutgoingReply::Pieces& pieces) {
  return boost::beast::buffers_to_string(pieces);
}

void check_reply(const std::string& text, bool head_request) {
  require(text.rfind("HTTP/1.1 ", 0) == 0 && text.size() > 12, "no status line");
  const std::size_t end = text.find("\r\n\r\n");
  require(end != std::string::npos, "the reply's head does not end");
  const std::string_view head(text.data(), end + 2);
  const std::size_t body = text.size() - end - 4;
  const std::size_t length = head.find("\r\nContent-Length: ");
  if (length == std::string_view::npos) {
    require(text.compare(9, 3, "204") == 0, "a reply without Content-Length");
    require(body == 0, "a 204 with a body");
    return;
  }
  const std::size_t told = std::stoul(std::string(head.substr(length + 18)));
  require(body == (head_request ? 0 : told), "Content-Length is not the body's length");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const quorbel::ToolPaths tools = quorbel::tool_paths("/nonexistent");
  // The fixed replies are made once, as the server makes them at start.
  static const quorbel::FrameState state(quorbel::agent_endpoints(), tools);
  const auto endpoints = state.endpoints;
  quorbel::OutgoingReply out;
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  quorbel::RequestHead head;
  while (!bytes.empty()) {
    quorbel::RequestParser parser(head);
    boost::beast::error_code error;
    while (!parser.is_done()) {
      const std::size_t used = parser.put(boost::asio::buffer(bytes.data(), bytes.size()), error);
      bytes.remove_prefix(used);
      if (error != boost::beast::http::error::need_more) break;
      error = {};
      if (used == 0) break;  // no more bytes come: the client closed
    }
    if (!parser.is_done()) {
      if (!error) parser.put_eof(error);
      const unsigned status = quorbel::refusal_status(error, parser);
      require(status == 0 || status == 400 || status == 414 || status == 431,
              "a refusal that is not the frame's");
      if (status != 0) {
        check_reply(
            wire_bytes(out.make(quorbel::refusal(status), false, quorbel::Connection::CLOSE)),
            false);
      }
      return 0;
    }
    const quorbel::Handling handling = quorbel::handling_for(endpoints, head);
    const bool head_request = head.method == "HEAD";
    if (handling.endpoint == nullptr) {
      check_reply(wire_bytes(out.make(handling.reply, head_request, quorbel::Connection::KEEP)),
                  head_request);
      continue;
    }
    require(head.method == "GET" || head.method == "POST", "a handler reached by another method");
    require(head.version == 10 || head.version == 11, "a handler reached by another version");
    if (handling.endpoint->serving == quorbel::Serving::AT_ONCE) {
      check_reply(
          wire_bytes(out.use(state.fixed_reply(*handling.endpoint), quorbel::Connection::KEEP)),
          false);
    }
  }
  return 0;
}
