/*
 * Runs the desktop's event loop on a thread of its own, joining the feed, the bus connection and
 * the stop signal. A readable feed or its timer leads to feed_ready, which passes changes to the
 * current link and sets the timer anew. A lost link arms the retry timer, whose callback replaces
 * the link. Once the thread runs, the loop's members belong to it alone; the destructor reaches it
 * only through the eventfd, then joins it.
 */
#include "tooling/desktop/desk_thread.hpp"

#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <time.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <utility>

#include "service/base/console.hpp"
#include "service/base/small_thread.hpp"

namespace quorbel::desktop {

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// sd-bus and sd-event want more than a command worker's stack.
constexpr std::size_t STACK_BYTES = 512 * 1024;
// The feed's timers are kept to this.
constexpr uint64_t FEED_TIMER_ACCURACY_USEC = 10'000;
// A connection that lasted this long was a good one: the next comes at once.
constexpr auto STEADY_LINK = 10s;
constexpr auto LONGEST_RETRY = 60s;

// Gives the microseconds that sd-event's timers take, 1.5 s being 1500000; a time before the
// clock's epoch becomes 0 rather than a huge unsigned number.
uint64_t usec_of(Clock::time_point when) {
  const auto since = std::chrono::duration_cast<std::chrono::microseconds>(when.time_since_epoch());
  return since.count() < 0 ? 0 : static_cast<uint64_t>(since.count());
}

DeskThread& thread_of(void* userdata) {
  return *static_cast<DeskThread*>(userdata);
}

int on_stop(sd_event_source*, int, uint32_t, void* userdata) {
  thread_of(userdata).end_loop();
  return 0;
}

int on_feed(sd_event_source*, int, uint32_t, void* userdata) {
  thread_of(userdata).feed_ready();
  return 0;
}

int on_feed_timer(sd_event_source*, uint64_t, void* userdata) {
  thread_of(userdata).feed_ready();
  return 0;
}

int on_retry(sd_event_source*, uint64_t, void* userdata) {
  thread_of(userdata).reconnect();
  return 0;
}

}  // namespace

DeskThread::DeskThread(DeskSetup setup, std::unique_ptr<DeskFeed> feed)
    : setup_(std::move(setup)), feed_(std::move(feed)), shown_(feed_->state()) {}

// The write makes on_stop end the loop. The join must finish before the members go, since the
// thread uses them to its last step.
DeskThread::~DeskThread() {
  if (!started_) return;
  const uint64_t one = 1;
  [[maybe_unused]] const auto written = write(stop_.get(), &one, sizeof one);
  pthread_join(thread_, nullptr);
}

bool DeskThread::start(std::string& error) {
  if (!worker_.started()) {
    error = "cannot start the desktop's worker thread";
    return false;
  }
  // Made before the thread, whose loop adds this descriptor as one of its first steps.
  stop_ = Fd(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  if (stop_.get() < 0) {
    error = std::string("eventfd: ") + std::strerror(errno);
    return false;
  }
  const int failed = start_small_thread(&DeskThread::run, this, STACK_BYTES, &thread_);
  if (failed != 0) {
    error = std::string("cannot start the desktop's thread: ") + std::strerror(failed);
    return false;
  }
  started_ = true;
  return true;
}

void* DeskThread::run(void* self) {
  static_cast<DeskThread*>(self)->loop();
  return nullptr;
}

void DeskThread::loop() {
  int r = sd().sd_event_new(&event_);
  sd_event_source* stop_source = nullptr;
  sd_event_source* feed_source = nullptr;
  if (r >= 0) r = sd().sd_event_add_io(event_, &stop_source, stop_.get(), EPOLLIN, &on_stop, this);
  if (r >= 0) r = sd().sd_event_add_io(event_, &feed_source, feed_->fd(), EPOLLIN, &on_feed, this);
  if (r >= 0) {
    r = sd().sd_event_add_time(event_, &feed_timer_, CLOCK_MONOTONIC, 0, FEED_TIMER_ACCURACY_USEC,
                               &on_feed_timer, this);
  }
  // A new timer is enabled with its time at 0 and would fire at once, so both timers are switched
  // off until something arms them.
  if (r >= 0) r = sd().sd_event_source_set_enabled(feed_timer_, SD_EVENT_OFF);
  if (r >= 0) {
    r = sd().sd_event_add_time(event_, &retry_timer_, CLOCK_MONOTONIC, 0, 0, &on_retry, this);
  }
  if (r >= 0) r = sd().sd_event_source_set_enabled(retry_timer_, SD_EVENT_OFF);
  if (r < 0) {
    complain(std::string("The agent's desktop icon cannot start: sd-event: ") + std::strerror(-r));
  } else {
    // The feed goes first, so that the first link is built with the current state. Notices taken
    // in this round are dropped, as there is no link yet.
    feed_ready();
    open_link();
    r = sd().sd_event_loop(event_);
    if (r < 0) complain(std::string("The agent's desktop loop failed: ") + std::strerror(-r));
  }
  // The link goes before the timers and the loop, because its bus is attached to this loop. This
  // also runs after a failed setup, where sources that were not made are still null.
  link_.reset();
  for (sd_event_source* source : {stop_source, feed_source, feed_timer_, retry_timer_}) {
    if (source != nullptr) sd().sd_event_source_unref(source);
  }
  if (event_ != nullptr) sd().sd_event_unref(event_);
}

void DeskThread::end_loop() {
  sd().sd_event_exit(event_, 0);
}

// Runs at the start, when the feed is readable and when its timer fires. The state goes to the
// link only when it differs from `shown_`, which is kept up to date even without a link, for the
// next one to start from.
void DeskThread::feed_ready() {
  feed_->process(Clock::now());
  if (feed_->state() != shown_) {
    shown_ = feed_->state();
    if (link_) link_->show(shown_);
  }
  for (const Notice& notice : feed_->take_notices()) {
    // Without a connection there is nobody to show it to.
    if (link_) link_->notify(notice);
  }
  // Armed last, since processing may have moved the feed's next wake. A wake already past fires on
  // the loop's next round.
  arm_feed_timer();
}

void DeskThread::arm_feed_timer() {
  const auto wake = feed_->next_wake();
  if (!wake) {
    sd().sd_event_source_set_enabled(feed_timer_, SD_EVENT_OFF);
    return;
  }
  sd().sd_event_source_set_time(feed_timer_, usec_of(*wake));
  sd().sd_event_source_set_enabled(feed_timer_, SD_EVENT_ONESHOT);
}

void DeskThread::open_link() {
  LinkHost& host = *this;
  link_ = std::make_unique<DeskLink>(host, event_, shown_, setup_.page_address);
  link_opened_ = Clock::now();
  std::string error;
  if (!link_->open(setup_.bus_address, error)) {
    say_once("Cannot reach the session bus at " + setup_.bus_address + " (" + error +
             "): the agent shows no desktop icon until it can.");
    // link_lost reads `link_`, so the failed link stays in place until reconnect replaces it.
    link_lost();
  }
}

void DeskThread::link_lost() {
  // A connection that came up and lasted is made again at once (it waits
  // for the bus's socket); one that failed or ended soon is tried again
  // later and later, so that a bus that drops each connection costs little.
  auto delay = 0s;
  if (!link_->connected() || Clock::now() - link_opened_ < STEADY_LINK) {
    delay = retry_delay_;
    // Links that fail or end soon are followed by waits of 1, 2, 4, 8, 16, 32 and then 60 seconds,
    // as 64 is cut to LONGEST_RETRY. A steady link sets the next wait back to 1.
    retry_delay_ = std::min(retry_delay_ * 2, std::chrono::seconds(LONGEST_RETRY));
  } else {
    retry_delay_ = 1s;
  }
  // Not made here: this runs within the connection's own callbacks.
  sd().sd_event_source_set_time(retry_timer_, usec_of(Clock::now() + delay));
  sd().sd_event_source_set_enabled(retry_timer_, SD_EVENT_ONESHOT);
}

// The old link is destroyed before the new one is made: both would ask the bus for the same name,
// which is built from the process id. The retry timer calls this, outside the old connection's
// callbacks.
void DeskThread::reconnect() {
  link_.reset();
  open_link();
}

void DeskThread::post_to_worker(std::function<void()> job) {
  worker_.post(std::move(job));
}

void DeskThread::quit_alone() {
  if (setup_.quit_alone != nullptr) setup_.quit_alone();
}

// `said_` belongs to the thread's object, not to a link, so reconnecting does not bring a second
// line.
void DeskThread::say_once(std::string_view line) {
  if (said_) return;
  said_ = true;
  complain(line);
}

}  // namespace quorbel::desktop
