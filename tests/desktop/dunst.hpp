// A real notification server on a bus of the test's own: Debian's dunst
// under xvfb-run, in a process group of its own that the test stops by its
// pid, printing each notification it gets (`dunst -print`) and driven with
// dunstctl.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <vector>

namespace quorbel::testing {

// A notification as dunst printed it as it came.
struct PrintedNotification {
  std::string appname;
  std::string summary;
  std::string body;  // as sent: markup is not undone
  std::string id;
};

class Dunst {
 public:
  // The first of the programs it needs that is not installed; "" when all are.
  static std::string missing();

  // Starts it on the bus at `bus_address`, with its output in `folder`, and
  // returns once it owns org.freedesktop.Notifications; throws, with what it
  // said, when it does not.
  Dunst(const std::string& bus_address, const std::filesystem::path& folder);
  // Stops xvfb-run, Xvfb and dunst: the group it leads.
  ~Dunst();
  Dunst(const Dunst&) = delete;
  Dunst& operator=(const Dunst&) = delete;

  // dunstctl's output for `words` ("count", "displayed"), or "dunstctl
  // failed: " and what it said.
  std::string dunstctl(const std::vector<std::string>& words) const;
  // All it printed so far: one block for each notification it got, one that
  // replaced another as well.
  std::string printed() const;
  // Each notification it got so far, in order.
  std::vector<PrintedNotification> notifications() const;

 private:
  void stop();

  std::string bus_address_;
  std::filesystem::path out_;
  pid_t pid_ = -1;
};

}  // namespace quorbel::testing
