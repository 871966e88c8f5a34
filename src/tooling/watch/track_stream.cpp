/*
 * Cuts the bytes of a track connection into whole messages. feed() appends to held_, moves through
 * the answer and then the lists, and keeps just the newest list until take_list() hands it over. A
 * refusal or malformed framing goes through end(), after which feed() ignores its input.
 */
#include "tooling/watch/track_stream.hpp"

#include <utility>

#include "tooling/adb/adb_server.hpp"

namespace quorbel {

namespace {

constexpr std::size_t STATUS_BYTES = 4;
constexpr std::size_t LENGTH_BYTES = 4;

// Four hex digits, as adb writes a length; none for anything else.
std::optional<std::size_t> hex_length(std::string_view text) {
  std::size_t value = 0;
  for (const char c : text) {
    std::size_t digit = 0;
    if (c >= '0' && c <= '9') {
      digit = static_cast<std::size_t>(c - '0');
    } else if (c >= 'a' && c <= 'f') {
      digit = static_cast<std::size_t>(c - 'a' + 10);
    } else if (c >= 'A' && c <= 'F') {
      digit = static_cast<std::size_t>(c - 'A' + 10);
    } else {
      return std::nullopt;
    }
    // "001f" gives 0, 0, 1, then 1 * 16 + 15 = 31.
    value = value * 16 + digit;
  }
  return value;
}

}  // namespace

void TrackStream::end(std::string problem) {
  stage_ = Stage::ENDED;
  problem_ = std::move(problem);
  // Views into held_ dangle from here on, so feed() builds its problem text before the call and
  // returns right after it.
  held_.clear();
  held_.shrink_to_fit();
}

void TrackStream::feed(std::string_view bytes) {
  if (stage_ == Stage::ENDED) return;
  held_.append(bytes);
  std::size_t pos = 0;
  for (;;) {
    const std::string_view rest = std::string_view(held_).substr(pos);
    if (stage_ == Stage::ANSWER) {
      if (rest.size() < STATUS_BYTES) break;
      const std::string_view status = rest.substr(0, STATUS_BYTES);
      if (status == "OKAY") {
        stage_ = Stage::LISTS;
        pos += STATUS_BYTES;
        continue;
      }
      if (status != "FAIL") return end("the server's answer is not adb's");
      // pos has not moved past FAIL, so the next feed reads the status again along with the rest
      // of the message.
      if (rest.size() < STATUS_BYTES + LENGTH_BYTES) break;
      const auto length = hex_length(rest.substr(STATUS_BYTES, LENGTH_BYTES));
      if (!length) return end("the server's answer is not adb's");
      if (rest.size() < STATUS_BYTES + LENGTH_BYTES + *length) break;
      return end("the server refused: " +
                 std::string(rest.substr(STATUS_BYTES + LENGTH_BYTES, *length)));
    }
    if (rest.size() < LENGTH_BYTES) break;
    const auto length = hex_length(rest.substr(0, LENGTH_BYTES));
    if (!length) return end("a list's length is not four hex digits");
    if (*length > most_) {
      return end("a list of " + std::to_string(*length) + " bytes, more than " +
                 std::to_string(most_));
    }
    if (rest.size() < LENGTH_BYTES + *length) break;
    newest_ = device_list_text(rest.substr(LENGTH_BYTES, *length));
    pos += LENGTH_BYTES + *length;
  }
  // Whole messages go, a partial one stays: "OKAY0005ab" leaves "0005ab", which waits for three
  // more bytes.
  held_.erase(0, pos);
}

std::optional<std::string> TrackStream::take_list() {
  return std::exchange(newest_, std::nullopt);
}

}  // namespace quorbel
