// What the desktop shows of the phones: whether one is ready, none is there,
// or one needs the person (and why), in the status page's own words; and the
// devices that need the person, for the notifications.
#pragma once

#include <string>
#include <vector>

namespace quorbel {

enum class DeskKind {
  READY,      // a device is ready: the page's device check would report it
  NO_DEVICE,  // nothing ready, and nothing the person can act on
  ATTENTION,  // a problem the person can act on
};

// What a device or the adb server waits for from the person.
enum class DeskProblem {
  NONE,
  UNAUTHORIZED,              // the phone asks "Allow USB debugging?"
  NO_PERMISSION,             // this account may not open the phone's node
  DEBUGGING_OFF,             // looks like a phone, offers no adb
  ADB_SERVER_OTHER_VERSION,  // an adb server of another version runs
  ADB_SERVER_OTHER_ACCOUNT,  // an adb server of another account runs (or whose is not known)
};

// One device (or the adb server) that needs the person.
struct DeskNeed {
  // Tells needs apart across looks, and knows a device again on another USB
  // port: its serial (adb's, or the one its USB device tells), else its USB
  // path. Never shown.
  std::string key;
  // What a person calls it: the model or product name; "" when none is known.
  std::string name;
  DeskProblem problem = DeskProblem::NONE;
  // What to do, in the status page's words. Holds no serial.
  std::string text;
  // One line: what needs the person ("Pixel 7 waits for you to allow USB
  // debugging"), the notification's summary. Holds no serial.
  std::string title;
  bool operator==(const DeskNeed&) const = default;
};

struct DeskState {
  DeskKind kind = DeskKind::NO_DEVICE;
  // One line: which device is ready, that none is, or what needs the person.
  std::string title;
  // The tooltip's body: the status page's words for it (its hint where no
  // device is, what to do where one needs the person).
  std::string text;
  std::vector<DeskNeed> needs;  // empty unless kind is ATTENTION
  bool operator==(const DeskState&) const = default;
};

// A notification to show now; it replaces the one shown before.
struct Notice {
  std::string summary;
  std::string body;
  bool operator==(const Notice&) const = default;
};

}  // namespace quorbel
