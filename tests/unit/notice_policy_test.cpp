// When a device that needs the person is told of: after a few seconds'
// grace, while a page asked for a device in the last few minutes and the
// session is the active one; once per device and problem in ten minutes,
// nothing while the state stands, nothing for a device that became ready.
// And when the watch must wake for it: never while nothing can come due.
#include "tooling/watch/notice_policy.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "service/base/page_replies.hpp"

namespace quorbel {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using Ms = std::chrono::milliseconds;

// The key stands for the device and the problem for what is wrong with it. Title and text are made
// from the name alone, so two needs of one phone differ only in their problem.
DeskNeed need(std::string key, DeskProblem problem, std::string name = "Pixel 7") {
  DeskNeed made;
  made.key = std::move(key);
  made.name = name;
  made.problem = problem;
  made.title = name + " needs you";
  made.text = "do something about " + name;
  return made;
}

// The first two share the key "1-3" and differ in the problem, which lets a case change the
// problem of one device. The third is a different device.
const DeskNeed UNAUTHORIZED = need("1-3", DeskProblem::UNAUTHORIZED);
const DeskNeed DEBUGGING_OFF = need("1-3", DeskProblem::DEBUGGING_OFF);
const DeskNeed OTHER_PHONE = need("1-4", DeskProblem::NO_PERMISSION, "SM A520F");

// One step of a scripted timeline. `at` counts from the start of the case and not from the step
// before, and the steps must be listed in the order of their times.
struct Step {
  enum What { NEEDS, ASK, LOOK } what;
  Ms at;
  // The list replaces the earlier one as a whole, so {NEEDS, 3s, {}} means that no need stands any
  // more.
  std::vector<DeskNeed> needs = {};  // NEEDS: the needs that stand from `at`
  bool active = true;                // LOOK: whether the session is the active one
  std::string told = {};             // LOOK: "KEY/PROBLEM " of each need told of
  // Left empty, it expects that no wake is wanted, which is checked as strictly as a time would
  // be.
  std::optional<Ms> wake = {};       // LOOK: next_wake() afterwards
};

// The order of the needs is kept in the string, so comparing two such strings also compares the
// order in which needs are told of.
std::string told_keys(const std::vector<DeskNeed>& needs) {
  std::string keys;
  for (const auto& n : needs)
    keys += n.key + "/" + std::to_string(static_cast<int>(n.problem)) + " ";
  return keys;
}

std::string key_of(const DeskNeed& n) {
  return n.key + "/" + std::to_string(static_cast<int>(n.problem)) + " ";
}

TEST(NoticePolicy, TellsOfANeedOnlyWhenItIsDue) {
  const Step::What NEEDS = Step::NEEDS, ASK = Step::ASK, LOOK = Step::LOOK;
  // Two limits meet in these numbers. A need from 295 s is due after 5 s of grace, at 300 s, when
  // an ask made at 0 s is exactly five minutes old and still counts. A need from 300 s would be
  // due at 305 s, when that ask is too old, so no wake is expected. In the case of the phone
  // plugged in again, it was told of at 5 s, so the ten minutes end at 605 s; the ask at 20 s runs
  // out at 320 s, and only the ask at 600 s makes a wake worthwhile.
  const struct {
    const char* what;
    std::vector<Step> steps;
  } cases[] = {
      {"a phone not ready after the grace, the page having asked",
       {{ASK, 0s},
        {NEEDS, 0s, {UNAUTHORIZED}},
        {LOOK, 0s, {}, true, "", 5s},
        {LOOK, 4900ms, {}, true, "", 5s},
        {LOOK, 5s, {}, true, key_of(UNAUTHORIZED), std::nullopt}}},
      {"a phone ready within the grace: nothing",
       {{ASK, 0s},
        {NEEDS, 0s, {UNAUTHORIZED}},
        {NEEDS, 3s, {}},
        {LOOK, 3s, {}, true, "", std::nullopt},
        {LOOK, 10s, {}, true, "", std::nullopt}}},
      {"the page never asked: nothing, and no wake; once it asks, at once",
       {{NEEDS, 0s, {UNAUTHORIZED}},
        {LOOK, 0s, {}, true, "", std::nullopt},
        {LOOK, 60s, {}, true, "", std::nullopt},
        {ASK, 100s},
        {LOOK, 100s, {}, true, key_of(UNAUTHORIZED), std::nullopt}}},
      {"the page asked five minutes before the need came: too long ago",
       {{ASK, 0s},
        {NEEDS, 300s, {UNAUTHORIZED}},
        {LOOK, 300s, {}, true, "", std::nullopt},
        {LOOK, 306s, {}, true, "", std::nullopt}}},
      {"the grace ends just as the page's ask turns five minutes old",
       {{ASK, 0s},
        {NEEDS, 295s, {UNAUTHORIZED}},
        {LOOK, 295s, {}, true, "", 300s},
        {LOOK, 300s, {}, true, key_of(UNAUTHORIZED), std::nullopt}}},
      {"the session is not the active one: held, without a wake, until a later look",
       {{ASK, 0s},
        {NEEDS, 0s, {UNAUTHORIZED}},
        {LOOK, 5s, {}, false, "", std::nullopt},
        {LOOK, 20s, {}, true, key_of(UNAUTHORIZED), std::nullopt}}},
      {"nothing again while the state stands",
       {{ASK, 0s},
        {NEEDS, 0s, {UNAUTHORIZED}},
        {LOOK, 5s, {}, true, key_of(UNAUTHORIZED), std::nullopt},
        {NEEDS, 60s, {UNAUTHORIZED}},
        {ASK, 650s},
        {LOOK, 650s, {}, true, "", std::nullopt},
        {LOOK, 900s, {}, true, "", std::nullopt}}},
      {"plugged in again: once per device and problem in ten minutes",
       {{ASK, 0s},
        {NEEDS, 0s, {UNAUTHORIZED}},
        {LOOK, 5s, {}, true, key_of(UNAUTHORIZED), std::nullopt},
        {NEEDS, 10s, {}},
        {NEEDS, 20s, {UNAUTHORIZED}},
        {ASK, 20s},
        {LOOK, 25s, {}, true, "", std::nullopt},
        {ASK, 600s},
        {LOOK, 600s, {}, true, "", 605s},
        {LOOK, 605s, {}, true, key_of(UNAUTHORIZED), std::nullopt}}},
      {"the same device with another problem is told of on its own",
       {{ASK, 0s},
        {NEEDS, 0s, {DEBUGGING_OFF}},
        {LOOK, 5s, {}, true, key_of(DEBUGGING_OFF), std::nullopt},
        {NEEDS, 10s, {UNAUTHORIZED}},
        {LOOK, 10s, {}, true, "", 15s},
        {LOOK, 15s, {}, true, key_of(UNAUTHORIZED), std::nullopt}}},
      {"two needs due at once are told of together; a third after its own grace",
       {{ASK, 0s},
        {NEEDS, 0s, {UNAUTHORIZED, OTHER_PHONE}},
        {LOOK, 5s, {}, true, told_keys({UNAUTHORIZED, OTHER_PHONE}), std::nullopt},
        {NEEDS, 8s, {UNAUTHORIZED, OTHER_PHONE, need("1-5", DeskProblem::UNAUTHORIZED)}},
        {LOOK, 8s, {}, true, "", 13s},
        {LOOK, 13s, {}, true, "1-5/1 ", std::nullopt}}},
      {"the same device and problem twice at once: told of once",
       {{ASK, 0s},
        {NEEDS, 0s, {UNAUTHORIZED, UNAUTHORIZED}},
        {LOOK, 5s, {}, true, key_of(UNAUTHORIZED), std::nullopt}}},
      {"a need that went away and came back within its grace starts it again",
       {{ASK, 0s},
        {NEEDS, 0s, {UNAUTHORIZED}},
        {NEEDS, 3s, {}},
        {NEEDS, 4s, {UNAUTHORIZED}},
        {LOOK, 5s, {}, true, "", 9s},
        {LOOK, 9s, {}, true, key_of(UNAUTHORIZED), std::nullopt}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The clock is read once and each step adds its offset to it. The policy gets the time as an
    // argument, so ten minutes pass without waiting and the times can be compared exactly.
    const Clock::time_point start = Clock::now();
    // A fresh policy for each case, since it remembers what was told of and when.
    NoticePolicy policy;
    // The time of the page's last ask is kept here and handed to the policy with each question. An
    // ASK step alone therefore changes nothing in the policy; it shows at the next LOOK.
    std::optional<Clock::time_point> asked;
    for (std::size_t i = 0; i < c.steps.size(); ++i) {
      const Step& step = c.steps[i];
      SCOPED_TRACE("step " + std::to_string(i) + " at " + std::to_string(step.at.count()) + " ms");
      const Clock::time_point now = start + step.at;
      switch (step.what) {
        case Step::NEEDS:
          policy.update(now, step.needs);
          break;
        case Step::ASK:
          asked = now;
          break;
        case Step::LOOK: {
          int asked_session = 0;
          // The policy asks for the session's state through this function, and the counter records
          // how often it does so.
          const auto told = policy.due(now, asked, [&] {
            ++asked_session;
            return step.active;
          });
          EXPECT_EQ(told_keys(told), step.told);
          // This must come after due(), because a need that was just told of no longer calls for a
          // wake: at 5 s in the first case the need is reported and the wake is gone.
          const auto wake = policy.next_wake(asked);
          // The table holds offsets while the policy answers with points in time, so the start is
          // added before comparing.
          EXPECT_EQ(wake, step.wake ? std::optional(start + *step.wake) : std::nullopt);
          if (wake) {
            EXPECT_GT(*wake, now) << "a wake in the past would spin the loop";
          }
          // One look may ask for the session at most once, even when two needs are due together;
          // no call at all is fine when nothing is due.
          EXPECT_LE(asked_session, 1);
          break;
        }
      }
    }
  }
}

// Where the session cannot be told, the account counts as active.
TEST(NoticePolicy, WithoutASessionToAskTheAccountCountsAsActive) {
  const Clock::time_point start = Clock::now();
  NoticePolicy policy;
  policy.update(start, {UNAUTHORIZED});
  // The need and the page's ask both date from the start, so at 5 s the grace is over and the ask
  // is fresh. Only the missing session function is left to decide the outcome.
  EXPECT_EQ(told_keys(policy.due(start + 5s, start, {})), key_of(UNAUTHORIZED));
}

TEST(NoticePolicy, NoticeSaysWhatToDoAndWhereTheStatusPageIs) {
  DeskNeed unauthorized = need("1-3", DeskProblem::UNAUTHORIZED);
  unauthorized.title = "Pixel 7 is waiting for you to allow USB debugging";
  unauthorized.text = "unlock it and accept the \"Allow USB debugging?\" prompt";
  // The text begins in lower case and has no full stop; the body is expected to turn it into a
  // sentence, "Unlock it ... prompt."
  const Notice one = notice_of({unauthorized});
  EXPECT_EQ(one.summary, unauthorized.title);
  EXPECT_NE(one.body.find("Unlock it and accept the \"Allow USB debugging?\" prompt."),
            std::string::npos)
      << one.body;
  EXPECT_NE(one.body.find(status_page_address()), std::string::npos) << one.body;
  // The address is also checked as a literal, so a changed port is noticed even though
  // status_page_address() would change along with the body.
  EXPECT_NE(one.body.find("http://127.0.0.1:8004/"), std::string::npos) << one.body;

  // With two needs the summary keeps the first one's title and counts the rest, here "1 more",
  // while the body must name both devices and still give the page's address.
  const Notice two = notice_of({unauthorized, OTHER_PHONE});
  EXPECT_NE(two.summary.find(unauthorized.title), std::string::npos) << two.summary;
  EXPECT_NE(two.summary.find("1 more"), std::string::npos) << two.summary;
  for (const auto& text : {unauthorized.title, OTHER_PHONE.title, std::string("SM A520F"),
                           std::string("http://127.0.0.1:8004/")}) {
    EXPECT_NE(two.body.find(text), std::string::npos) << two.body;
  }
}

}  // namespace
}  // namespace quorbel
