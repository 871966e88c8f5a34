// JSON text for replies: one object whose members are strings, in the order given.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>

namespace quorbel {

using JsonMember = std::pair<std::string_view, std::string_view>;

// A JSON string literal that is strict UTF-8 whatever the bytes: quotes and
// backslash escaped, line feed, carriage return and tab as \n, \r, \t, the
// other control characters (C0, DEL, C1) as \u00XX, well-formed UTF-8 kept as
// it is, and each maximal subpart of a broken character as one U+FFFD.
std::string json_string(std::string_view text);

std::string json_object(std::initializer_list<JsonMember> members);

}  // namespace quorbel
