// Reads a request's head into a RequestHead and passes its body by: a
// parser on Beast's, which keeps nothing of the head but what the frame
// needs, so that a request costs no memory of its own beyond that.
#pragma once

#include <boost/beast/http/basic_parser.hpp>
#include <utility>  // Boost 1.74's Asio uses std::exchange without including it

#include "service/http/request_head.hpp"

namespace quorbel {

class RequestParser final : public boost::beast::http::basic_parser<true> {
 public:
  // Fills in `head` (cleared first) as the head arrives.
  explicit RequestParser(RequestHead& head);

  // The request line had ended when the head grew too long: 431, else 414.
  bool request_line_seen() const { return request_line_seen_; }

 private:
  using string_view = boost::beast::string_view;
  using error_code = boost::beast::error_code;
  using verb = boost::beast::http::verb;
  using field = boost::beast::http::field;

  void on_request_impl(verb, string_view method, string_view target, int version,
                       error_code&) override;
  void on_response_impl(int, string_view, int, error_code&) override {}
  void on_field_impl(field name, string_view name_text, string_view value, error_code&) override;
  void on_header_impl(error_code&) override;
  void on_body_init_impl(const boost::optional<std::uint64_t>&, error_code&) override {}
  std::size_t on_body_impl(string_view body, error_code&) override { return body.size(); }
  void on_chunk_header_impl(std::uint64_t, string_view, error_code&) override {}
  std::size_t on_chunk_body_impl(std::uint64_t, string_view body, error_code&) override {
    return body.size();
  }
  void on_finish_impl(error_code&) override {}

  RequestHead& head_;
  bool request_line_seen_ = false;
};

// The status that refuses a request whose head could not be read, or 0 when
// the connection just closes (the client ended it, or it timed out).
unsigned refusal_status(const boost::beast::error_code& error, const RequestParser& parser);

}  // namespace quorbel
