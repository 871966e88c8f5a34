// The reply forms every endpoint answers with.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "service/base/json.hpp"

namespace quorbel {

// Lets a page of any origin read the reply.
inline constexpr std::string_view ALLOW_ORIGIN_HEADER = "Access-Control-Allow-Origin";
inline constexpr std::string_view ALLOW_ORIGIN_VALUE = "*";
inline constexpr std::string_view ALLOW_HEADERS_HEADER = "Access-Control-Allow-Headers";
inline constexpr std::string_view ALLOW_HEADERS_VALUE = "origin, content-type";
inline constexpr std::string_view ALLOW_METHODS_HEADER = "Access-Control-Allow-Methods";
inline constexpr std::string_view ALLOW_METHODS_VALUE = "GET, POST, OPTIONS";

struct Header {
  std::string name;
  std::string value;
};

struct Reply {
  unsigned status = 200;
  bool cross_origin = true;  // carries the cross-origin header pair
  std::string content_type;  // empty: none of its own
  std::string body;
  std::vector<Header> headers = {};  // further headers of this reply's own
};

// Status 200, the header pair, "application/json", one object of string members.
Reply json_reply(std::initializer_list<JsonMember> members);

// Status 200, the header pair, an empty body.
Reply empty_reply();

// Status 200 and an empty body without the header pair: a page cannot read it.
Reply empty_reply_without_cross_origin();

}  // namespace quorbel
