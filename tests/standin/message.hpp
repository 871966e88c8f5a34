// The framing of adb's transport: a 24-byte header of six little-endian
// 32-bit words (command, arg0, arg1, data length, data checksum, magic), then
// the data.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace quorbel::standin {

inline constexpr uint32_t CNXN = 0x4E584E43;
inline constexpr uint32_t AUTH = 0x48545541;
inline constexpr uint32_t OPEN = 0x4E45504F;
inline constexpr uint32_t OKAY = 0x59414B4F;
inline constexpr uint32_t CLSE = 0x45534C43;
inline constexpr uint32_t WRTE = 0x45545257;

inline constexpr uint32_t PROTOCOL_VERSION = 0x01000001;
inline constexpr std::size_t HEADER_SIZE = 24;
inline constexpr std::size_t MAX_PAYLOAD = 1024 * 1024;
// What a peer may send before the connection is made.
inline constexpr std::size_t MAX_PAYLOAD_BEFORE_CONNECT = 4096;

struct Message {
  uint32_t command = 0;
  uint32_t arg0 = 0;
  uint32_t arg1 = 0;
  std::string data;
  bool operator==(const Message&) const = default;
};

// The peer sent bytes that are no message; the connection cannot go on.
struct ProtocolError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// The plain sum of the data's bytes.
uint32_t checksum(std::string_view data);

// Header and data, ready to send.
std::string encode(const Message& message);

// "CNXN", "OKAY", ... or the number in hex for an unknown command.
std::string command_name(uint32_t command);

// Cuts messages out of the bytes as they come.
class MessageReader {
 public:
  // The largest data length accepted from now on.
  void set_limit(std::size_t limit) { limit_ = limit; }
  void feed(std::string_view bytes) { buffer_.append(bytes); }
  // The next whole message, or nothing while its bytes have not all come.
  // Throws ProtocolError on a header whose magic is wrong or whose length is
  // beyond the limit.
  std::optional<Message> next();

 private:
  std::string buffer_;
  std::size_t offset_ = 0;
  std::size_t limit_ = MAX_PAYLOAD_BEFORE_CONNECT;
};

}  // namespace quorbel::standin
