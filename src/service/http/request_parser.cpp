#include "service/http/request_parser.hpp"

#include <boost/beast/core/error.hpp>
#include <boost/beast/core/string.hpp>
#include <boost/beast/http/error.hpp>
#include <limits>

namespace quorbel {

namespace http = boost::beast::http;

RequestParser::RequestParser(RequestHead& head) : head_(head) {
  head_.method.clear();
  head_.target.clear();
  head_.host.reset();
  head_.fetch = {};
  head_.asks_private_network = false;
  head_.expects_continue = false;
  header_limit(static_cast<std::uint32_t>(HEAD_LIMIT));
  // A body of any length is read and ignored.
  body_limit(std::numeric_limits<std::uint64_t>::max());
  eager(true);
}

void RequestParser::on_request_impl(verb, string_view method, string_view target, int version,
                                    error_code&) {
  request_line_seen_ = true;
  head_.method.assign(method.data(), method.size());
  head_.target.assign(target.data(), target.size());
  head_.version = static_cast<unsigned>(version);
}

void RequestParser::on_field_impl(field name, string_view name_text, string_view value,
                                  error_code&) {
  using boost::beast::iequals;
  if (name == field::host) {
    head_.host.emplace(value.data(), value.size());
  } else if (iequals(name_text, "Sec-Fetch-Site")) {
    head_.fetch.site.assign(value.data(), value.size());
  } else if (iequals(name_text, "Sec-Fetch-Mode")) {
    head_.fetch.mode.assign(value.data(), value.size());
  } else if (iequals(name_text, "Sec-Fetch-Dest")) {
    head_.fetch.dest.assign(value.data(), value.size());
  } else if (iequals(name_text, "Access-Control-Request-Private-Network")) {
    head_.asks_private_network = iequals(value, "true");
  } else if (name == field::expect) {
    head_.expects_continue = boost::beast::iequals(value, "100-continue");
  }
}

void RequestParser::on_header_impl(error_code&) {
  head_.keep_alive = keep_alive();
}

unsigned refusal_status(const boost::beast::error_code& error, const RequestParser& parser) {
  if (error == http::error::header_limit) return parser.request_line_seen() ? 431 : 414;
  if (error.category() != http::make_error_code(http::error::bad_method).category()) return 0;
  // The client closed before the message ended: nobody to answer.
  if (error == http::error::end_of_stream || error == http::error::partial_message) return 0;
  return 400;
}

}  // namespace quorbel
