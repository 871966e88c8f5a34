// The head of an HTTP/1.x reply, for the test and benchmark clients that talk
// to the agent over raw sockets.
#pragma once

#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace quorbel::testing {

struct HttpHead {
  int status = 0;
  std::map<std::string, std::string> headers;  // names in lower case, values without leading blanks
  std::size_t content_length = 0;              // 0 when the reply names none
};

// Reads the status line and the header lines, up to but without the blank
// line that ends them. None when the status line is not HTTP/1.x or the
// Content-Length is not a number.
std::optional<HttpHead> parse_http_head(std::string_view head);

}  // namespace quorbel::testing
