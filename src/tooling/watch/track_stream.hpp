// What an adb server sends on a host:track-devices-l connection, read as it
// comes: "OKAY" (or "FAIL", four hex digits of length and a message), then
// one message each time its device list changes, the first at once: four
// hex digits of length and the list as `adb devices -l` prints it without
// its header. Pure: the bytes are fed in, in any pieces.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "tooling/watch/watch_limits.hpp"

namespace quorbel {

class TrackStream {
 public:
  enum class Stage {
    ANSWER,  // waiting for OKAY or FAIL
    LISTS,   // OKAY came: lists follow
    ENDED,   // the connection must close: a FAIL, or what came is not adb's
  };

  // A list longer than `most` bytes ends the stream.
  explicit TrackStream(std::size_t most = TRACK_LIST_AT_MOST) : most_(most) {}

  // Reads `bytes` on from where the last feed stopped. After ENDED, nothing
  // more is read.
  void feed(std::string_view bytes);
  Stage stage() const { return stage_; }
  // Why it ended: the server's FAIL message, or what was wrong.
  const std::string& problem() const { return problem_; }
  // The newest whole list that came since the last take (the lists before
  // it are passed over: each is the server's whole list), as `adb devices
  // -l` prints it, with its header; none when no new one came.
  std::optional<std::string> take_list();
  // Bytes held for a message that has not come whole yet.
  std::size_t held() const { return held_.size(); }

 private:
  void end(std::string problem);

  std::size_t most_;
  Stage stage_ = Stage::ANSWER;
  std::string held_;
  std::optional<std::string> newest_;
  std::string problem_;
};

}  // namespace quorbel
