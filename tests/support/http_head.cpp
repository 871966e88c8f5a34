#include "http_head.hpp"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdio>
#include <sstream>

namespace quorbel::testing {

std::optional<HttpHead> parse_http_head(std::string_view text) {
  HttpHead head;
  std::istringstream lines{std::string(text)};
  std::string line;
  std::getline(lines, line);
  if (line.rfind("HTTP/1.", 0) != 0 || std::sscanf(line.c_str() + 8, " %d", &head.status) != 1) {
    return std::nullopt;
  }
  while (std::getline(lines, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    const auto colon = line.find(':');
    if (colon == std::string::npos) continue;
    std::string name = line.substr(0, colon);
    std::transform(name.begin(), name.end(), name.begin(), ::tolower);
    const auto value_start = line.find_first_not_of(' ', colon + 1);
    head.headers[name] = value_start == std::string::npos ? "" : line.substr(value_start);
  }
  if (const auto it = head.headers.find("content-length"); it != head.headers.end()) {
    const std::string& value = it->second;
    const auto [end, error] =
        std::from_chars(value.data(), value.data() + value.size(), head.content_length);
    if (error != std::errc() || end != value.data() + value.size()) return std::nullopt;
  }
  return head;
}

}  // namespace quorbel::testing
