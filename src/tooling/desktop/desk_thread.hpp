// The desktop's thread: an sd-event loop that holds the connection to the
// session bus (a new one whenever the bus goes and comes back), the feed's
// descriptor and its one timer. Every call on the bus is sent without
// waiting and answered within a time limit, so the thread never waits for
// the bus; with nothing to do it sleeps, and wakes for nothing but the
// feed, the bus and its own end. Commands go to the desktop's worker.
#pragma once

#include <pthread.h>

#include <chrono>
#include <memory>
#include <string>
#include <string_view>

#include "tooling/commands/fd.hpp"
#include "tooling/desktop/desk_feed.hpp"
#include "tooling/desktop/desk_link.hpp"
#include "tooling/desktop/desk_worker.hpp"
#include "tooling/desktop/sd_calls.hpp"

namespace quorbel::desktop {

struct DeskSetup {
  std::string bus_address;
  std::string page_address;  // what "Open status page" opens
  // Ends the agent as an end signal does, for "Quit" where no service
  // manager stops it.
  void (*quit_alone)() = nullptr;
};

class DeskThread : private LinkHost {
 public:
  // Takes the feed; starts nothing yet.
  DeskThread(DeskSetup setup, std::unique_ptr<DeskFeed> feed);
  // Ends the thread (the item goes away with its connection) and the worker.
  ~DeskThread();
  DeskThread(const DeskThread&) = delete;
  DeskThread& operator=(const DeskThread&) = delete;

  // Starts the thread; false, with `error` saying why, when it could not.
  // libsystemd's calls must be loaded (sd_calls.hpp).
  bool start(std::string& error);

  // Called by the loop.
  void feed_ready();
  void reconnect();
  void end_loop();

 private:
  static void* run(void* self);
  void loop();
  void open_link();
  void arm_feed_timer();

  void post_to_worker(std::function<void()> job) override;
  void link_lost() override;
  void quit_alone() override;
  void say_once(std::string_view line) override;

  DeskSetup setup_;
  std::unique_ptr<DeskFeed> feed_;
  DeskWorker worker_;
  Fd stop_;  // an eventfd: written to end the loop
  pthread_t thread_{};
  bool started_ = false;
  // The loop's own, on its thread alone.
  sd_event* event_ = nullptr;
  sd_event_source* feed_timer_ = nullptr;
  sd_event_source* retry_timer_ = nullptr;
  std::unique_ptr<DeskLink> link_;
  DeskState shown_;
  std::chrono::steady_clock::time_point link_opened_{};
  std::chrono::seconds retry_delay_{1};
  bool said_ = false;
};

}  // namespace quorbel::desktop
