/*
 * Turns messages into adb's wire bytes and back. encode() writes header and data in one string.
 * MessageReader collects bytes in whatever pieces they come, and each next() cuts off one message,
 * so callers repeat it until it returns nothing. A refused header is not skipped: the reader
 * cannot get past it.
 */
#include "message.hpp"

#include <cstdio>

namespace quorbel::standin {

namespace {

void put_word(std::string& out, uint32_t word) {
  for (int shift = 0; shift < 32; shift += 8) out += static_cast<char>((word >> shift) & 0xff);
}

// `index` counts words, not bytes, and the caller must have checked that they are there. The cast
// keeps bytes from 0x80 up from setting the higher bits.
uint32_t word_at(std::string_view bytes, std::size_t index) {
  uint32_t word = 0;
  for (int i = 3; i >= 0; --i) {
    word = (word << 8) | static_cast<unsigned char>(bytes[index * 4 + static_cast<std::size_t>(i)]);
  }
  return word;
}

}  // namespace

uint32_t checksum(std::string_view data) {
  uint32_t sum = 0;
  for (const char c : data) sum += static_cast<unsigned char>(c);
  return sum;
}

std::string encode(const Message& message) {
  std::string out;
  out.reserve(HEADER_SIZE + message.data.size());
  put_word(out, message.command);
  put_word(out, message.arg0);
  put_word(out, message.arg1);
  put_word(out, static_cast<uint32_t>(message.data.size()));
  put_word(out, checksum(message.data));
  put_word(out, message.command ^ 0xFFFFFFFFu);
  out += message.data;
  return out;
}

std::string command_name(uint32_t command) {
  switch (command) {
    case CNXN:
      return "CNXN";
    case AUTH:
      return "AUTH";
    case OPEN:
      return "OPEN";
    case OKAY:
      return "OKAY";
    case CLSE:
      return "CLSE";
    case WRTE:
      return "WRTE";
  }
  char text[16];
  std::snprintf(text, sizeof text, "0x%08x", command);
  return text;
}

std::optional<Message> MessageReader::next() {
  const std::string_view rest = std::string_view(buffer_).substr(offset_);
  // Messages already returned are only skipped by offset_; they are erased here, once less than a
  // header is left.
  if (rest.size() < HEADER_SIZE) {
    buffer_.erase(0, offset_);
    offset_ = 0;
    return std::nullopt;
  }
  Message message;
  message.command = word_at(rest, 0);
  message.arg0 = word_at(rest, 1);
  message.arg1 = word_at(rest, 2);
  const uint32_t length = word_at(rest, 3);
  if (word_at(rest, 5) != (message.command ^ 0xFFFFFFFFu)) {
    throw ProtocolError("bad magic on a " + command_name(message.command) + " header");
  }
  // Checked before waiting for the data, so an oversized length is refused from the header alone.
  if (length > limit_) {
    throw ProtocolError(command_name(message.command) + " carries " + std::to_string(length) +
                        " bytes, more than the " + std::to_string(limit_) + " allowed");
  }
  // offset_ has not moved, so the next call reads this header again.
  if (rest.size() < HEADER_SIZE + length) return std::nullopt;
  // The checksum is not looked at: adb hosts since 1.0.39 send 0.
  message.data = std::string(rest.substr(HEADER_SIZE, length));
  offset_ += HEADER_SIZE + length;
  return message;
}

}  // namespace quorbel::standin
