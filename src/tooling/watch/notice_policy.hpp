// When a device that needs the person is told of in a notification: once its
// need has stood NOTICE_GRACE (a phone just plugged in was not ready within
// a few seconds), while a page asked for a device within PAGE_ASKED_WITHIN
// and this account's session is the active one on its seat; at most once per
// device and problem in NOTICE_AGAIN_AFTER; never again while the need
// stands, and nothing for a need that went away (the device became ready or
// was unplugged). Pure: the time is passed in.
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "tooling/watch/desk_state.hpp"

namespace quorbel {

class NoticePolicy {
 public:
  using Clock = std::chrono::steady_clock;

  // The needs that stand as of `now`. A need is known by its key and problem;
  // one that is new stands from `now`.
  void update(Clock::time_point now, const std::vector<DeskNeed>& needs);

  // The needs to tell of now, in the order update() was given them. `page_asked`: when a page last
  // asked for a device; `session_active` is asked only when a need is due otherwise. A need that
  // was due while the page had not asked or the session was not the active one waits for the next
  // call.
  std::vector<DeskNeed> due(Clock::time_point now, std::optional<Clock::time_point> page_asked,
                            const std::function<bool()>& session_active);

  // When a need comes due by time alone (its grace ends, or the time since
  // its last notice), while the page's ask still counts then; none when
  // nothing does.
  std::optional<Clock::time_point> next_wake(std::optional<Clock::time_point> page_asked) const;

 private:
  using Key = std::pair<std::string, DeskProblem>;
  struct Standing {
    DeskNeed need;
    Clock::time_point since;
    bool told = false;
  };
  // The first time the need may be told of.
  Clock::time_point earliest(const Key& key, const Standing& standing) const;

  std::map<Key, Standing> standing_;
  std::vector<Key> order_;  // the needs' order as given: the notice's order
  std::map<Key, Clock::time_point> last_told_;
  std::optional<Clock::time_point> last_due_;  // when due() last looked
};

// The notification for the needs told of together: a summary, and a body
// that says what to do and where the status page is (a notification server
// may show no action button). No serial.
Notice notice_of(const std::vector<DeskNeed>& needs);

}  // namespace quorbel
