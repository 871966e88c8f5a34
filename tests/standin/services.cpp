/*
 * Reads and writes the small formats used between host, device and adb server. parse_service sorts
 * a stream name into a shell, tcp or unknown service. shell_packet frames data, exit_packet uses
 * it for an exit status, and ShellPacketReader undoes the framing for bytes that arrive in pieces.
 * Only the reader keeps state between calls.
 */
#include "services.hpp"

#include <charconv>
#include <cstdio>

namespace quorbel::standin {

namespace {

// Compares whole items between commas, so v2 is not found in v20. For the last item comma is npos,
// and substr then takes all that is left.
bool has_option(std::string_view options, std::string_view wanted) {
  while (!options.empty()) {
    const auto comma = options.find(',');
    if (options.substr(0, comma) == wanted) return true;
    if (comma == std::string_view::npos) break;
    options.remove_prefix(comma + 1);
  }
  return false;
}

}  // namespace

Service parse_service(std::string_view data) {
  while (!data.empty() && data.back() == '\0') data.remove_suffix(1);
  const auto colon = data.find(':');
  if (colon == std::string_view::npos) return UnknownService{std::string(data)};
  const std::string_view head = data.substr(0, colon);
  const std::string_view rest = data.substr(colon + 1);
  if (head == "shell") return ShellService{false, std::string(rest)};
  // The comma in the prefix keeps a name like "shellfish:x" from passing as a shell.
  if (head.starts_with("shell,")) {
    return ShellService{has_option(head.substr(6), "v2"), std::string(rest)};
  }
  if (head == "tcp") {
    unsigned port = 0;
    const auto [end, error] = std::from_chars(rest.data(), rest.data() + rest.size(), port);
    // A port that is not wholly a number from 1 to 65535 falls through to UnknownService, which
    // keeps the full name.
    if (error == std::errc() && end == rest.data() + rest.size() && port > 0 && port < 65536) {
      return TcpService{static_cast<uint16_t>(port)};
    }
  }
  return UnknownService{std::string(data)};
}

std::string shell_packet(ShellId id, std::string_view data) {
  std::string out(1, static_cast<char>(id));
  const auto length = static_cast<uint32_t>(data.size());
  // Lowest byte first: a length of 0x10203 goes out as 03 02 01 00.
  for (int shift = 0; shift < 32; shift += 8) out += static_cast<char>((length >> shift) & 0xff);
  out += data;
  return out;
}

std::string exit_packet(int status) {
  return shell_packet(ShellId::EXIT, std::string(1, static_cast<char>(status & 0xff)));
}

std::optional<std::pair<uint8_t, std::string>> ShellPacketReader::next() {
  if (buffer_.size() < 5) return std::nullopt;
  uint32_t length = 0;
  // Starts from the highest byte, at index 4. The cast keeps bytes from 0x80 up from being
  // sign-extended into the length.
  for (int i = 4; i >= 1; --i) length = (length << 8) | static_cast<unsigned char>(buffer_[i]);
  // The check for five bytes above keeps this subtraction from wrapping. An incomplete packet
  // stays in the buffer for the next feed.
  if (buffer_.size() - 5 < length) return std::nullopt;
  std::pair<uint8_t, std::string> packet{static_cast<uint8_t>(buffer_[0]),
                                         buffer_.substr(5, length)};
  buffer_.erase(0, 5 + static_cast<std::size_t>(length));
  return packet;
}

std::string connection_banner(std::string_view product, std::string_view model,
                              std::string_view device) {
  return "device::ro.product.name=" + std::string(product) +
         ";ro.product.model=" + std::string(model) + ";ro.product.device=" + std::string(device) +
         ";features=shell_v2";
}

std::string host_request(std::string_view text) {
  char length[8];
  // Four is a minimum width, so the text may have at most 65535 bytes to keep the length to four
  // digits.
  std::snprintf(length, sizeof length, "%04zx", text.size());
  return length + std::string(text);
}

}  // namespace quorbel::standin
