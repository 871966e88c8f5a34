/*
 * Decides which standing needs are told of in a notification and when, and words that
 * notification. update() replaces the set of standing needs, due() takes the ripe ones and marks
 * them told, and next_wake() gives the next time at which due() could have something new. The
 * three share standing_, and next_wake() also depends on the time the last due() left behind.
 */
#include "tooling/watch/notice_policy.hpp"

#include <algorithm>

#include "service/base/page_replies.hpp"
#include "tooling/watch/desk_look.hpp"
#include "tooling/watch/watch_limits.hpp"

namespace quorbel {

NoticePolicy::Clock::time_point NoticePolicy::earliest(const Key& key,
                                                       const Standing& standing) const {
  // First seen at 0 s, a need is due at 5 s. Told then, gone, and back at 60 s, its new grace ends
  // at 65 s but the last notice holds it until 605 s.
  Clock::time_point at = standing.since + NOTICE_GRACE;
  if (const auto told = last_told_.find(key); told != last_told_.end()) {
    at = std::max(at, told->second + NOTICE_AGAIN_AFTER);
  }
  return at;
}

void NoticePolicy::update(Clock::time_point now, const std::vector<DeskNeed>& needs) {
  std::map<Key, Standing> standing;
  order_.clear();
  for (const auto& need : needs) {
    Key key{need.key, need.problem};
    if (standing.count(key) != 0) continue;  // the same device and problem twice: once
    order_.push_back(key);
    // A need that still stands keeps its `since` and `told`; one missing from a single update
    // loses both and starts a new grace, with only last_told_ remembering it.
    const auto before = standing_.find(key);
    Standing now_standing =
        before != standing_.end() ? std::move(before->second) : Standing{.need = {}, .since = now};
    now_standing.need = need;
    standing.emplace(std::move(key), std::move(now_standing));
  }
  standing_ = std::move(standing);
  // A notice older than NOTICE_AGAIN_AFTER holds nothing back any more.
  std::erase_if(last_told_,
                [&](const auto& told) { return told.second + NOTICE_AGAIN_AFTER <= now; });
}

std::vector<DeskNeed> NoticePolicy::due(Clock::time_point now,
                                        std::optional<Clock::time_point> page_asked,
                                        const std::function<bool()>& session_active) {
  // Set before the early returns, so that next_wake() can tell needs held back here from those
  // whose time is still to come.
  last_due_ = now;
  std::vector<Standing*> ripe;
  for (const Key& key : order_) {
    Standing& standing = standing_.at(key);
    if (!standing.told && earliest(key, standing) <= now) ripe.push_back(&standing);
  }
  if (ripe.empty()) return {};
  if (!page_asked || now - *page_asked > PAGE_ASKED_WITHIN) return {};
  if (session_active && !session_active()) return {};
  std::vector<DeskNeed> told;
  for (Standing* standing : ripe) {
    standing->told = true;
    last_told_[{standing->need.key, standing->need.problem}] = now;
    told.push_back(standing->need);
  }
  return told;
}

std::optional<NoticePolicy::Clock::time_point> NoticePolicy::next_wake(
    std::optional<Clock::time_point> page_asked) const {
  if (!page_asked) return std::nullopt;
  const Clock::time_point asked_until = *page_asked + PAGE_ASKED_WITHIN;
  std::optional<Clock::time_point> wake;
  for (const auto& [key, standing] : standing_) {
    if (standing.told) continue;
    const Clock::time_point at = earliest(key, standing);
    // Due when due() last looked, but held back then by the page or the
    // session: it waits for an event, not for a time.
    if (last_due_ && at <= *last_due_) continue;
    // Page asked at 0:00, need new at 4:58: it is due at 5:03, past 5:00, when due() would refuse
    // it, so no wake.
    if (at > asked_until) continue;
    if (!wake || at < *wake) wake = at;
  }
  return wake;
}

Notice notice_of(const std::vector<DeskNeed>& needs) {
  const std::string where =
      "The agent's status page, " + status_page_address() + ", shows the devices and what to do.";
  if (needs.empty()) return {};
  if (needs.size() == 1) {
    return {needs.front().title, as_sentence(needs.front().text) + "\n" + where};
  }
  Notice notice{needs.front().title + " (and " + std::to_string(needs.size() - 1) + " more)", ""};
  for (const auto& need : needs) notice.body += need.title + ": " + as_sentence(need.text) + "\n";
  notice.body += where;
  return notice;
}

}  // namespace quorbel
