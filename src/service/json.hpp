// JSON text for replies: one object whose members are strings, in the order given.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>

namespace quorbel {

using JsonMember = std::pair<std::string_view, std::string_view>;

// A JSON string literal: quotes and backslash escaped, control characters as
// \u00XX, every byte from 0x80 up passed through unchanged.
std::string json_string(std::string_view text);

std::string json_object(std::initializer_list<JsonMember> members);

}  // namespace quorbel
