/*
 * Finds the session bus's address from two environment values and a socket test, and escapes a
 * path for use in such an address. The bus variable is returned as it stands, being an address
 * already; only a path built here goes through the escaping.
 */
#include "tooling/desktop/bus_address.hpp"

#include <sys/stat.h>

namespace quorbel::desktop {

std::optional<std::string> session_bus_address(
    const char* bus_variable, const char* runtime_dir,
    const std::function<bool(const std::string& path)>& is_socket) {
  if (bus_variable != nullptr && *bus_variable != '\0') return std::string(bus_variable);
  if (runtime_dir == nullptr || *runtime_dir != '/') return std::nullopt;
  std::string path = runtime_dir;
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  // The root keeps its one slash: "/" gives "/bus", while "/run/user/1000/" gives
  // "/run/user/1000/bus".
  path += path == "/" ? "bus" : "/bus";
  if (!is_socket(path)) return std::nullopt;
  return "unix:path=" + address_value(path);
}

std::string address_value(std::string_view value) {
  static constexpr char HEX[] = "0123456789ABCDEF";
  std::string escaped;
  for (const char c : value) {
    // Unsigned, so that a byte above 0x7F still shifts to an index within HEX: 0xC3 gives "%C3".
    const auto byte = static_cast<unsigned char>(c);
    const bool plain = (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                       c == '-' || c == '_' || c == '/' || c == '.' || c == '\\' || c == '*';
    if (plain) {
      escaped += c;
    } else {
      escaped += '%';
      escaped += HEX[byte >> 4];
      escaped += HEX[byte & 0xf];
    }
  }
  return escaped;
}

bool socket_at(const std::string& path) {
  struct stat info {};
  return stat(path.c_str(), &info) == 0 && S_ISSOCK(info.st_mode);
}

}  // namespace quorbel::desktop
