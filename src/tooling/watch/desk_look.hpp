// What the desktop shows, made from what the watch knows: the USB bus, adb's
// own device list when the adb server of the agent's version and account
// tracks it, and what the look at the adb server found. Pure: the words are
// the status page's own, and no serial goes into them.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "tooling/adb/adb_server.hpp"
#include "tooling/status/usb_bus.hpp"
#include "tooling/watch/desk_state.hpp"

namespace quorbel {

// What the last look at the adb server on the agent's port found.
enum class ServerFinding {
  NOT_LOOKED,     // not looked at (the tools folder's adb version is not known)
  NONE,           // none runs, it did not answer as adb's, or it closed the track connection
  OURS,           // the agent's version and account: it tracks the devices
  OTHER_VERSION,  // it answered another version than the tools folder's adb
  OTHER_ACCOUNT,  // its end of the connection is another account's, or no account's
                  // that the kernel could name (`fact.uid` none)
};

struct ServerSeen {
  ServerFinding finding = ServerFinding::NOT_LOOKED;
  // The server as the page names it: port, version, uid and login.
  AdbServerFact fact;
};

struct DeskFacts {
  UsbBus bus;
  // adb's list as `adb devices -l` prints it, as track-devices-l last gave
  // it; none while no server of the agent's tracks the devices.
  std::optional<std::string> adb_list;
  ServerSeen server;
  std::optional<int> tools_version;  // the tools folder's adb's protocol version
  uid_t agent_uid = 0;
  std::string agent_login;  // for the words on another account's server
};

struct DeskLook {
  DeskState state;
  // A phone is plugged in: a USB device looks like one, or adb lists a USB
  // device. The adb server's problems are told of only then.
  bool phone_plugged = false;
};

DeskLook desk_look(const DeskFacts& facts);

// A name as the desktop shows it: at most this many characters.
inline constexpr std::size_t DESK_NAME_AT_MOST = 64;

// Text from a device (its USB strings, the model it tells adb) made fit for
// a tooltip or a notification: strict UTF-8 (U+FFFD for a broken
// character), each control character and each bidirectional override or
// isolate a blank, but for the line breaks of a text of many lines;
// `most` characters at most, "…" marking a cut.
std::string desk_words(std::string_view text, bool lines = false, std::size_t most = SIZE_MAX);

// The page's words ("waiting for you to allow USB debugging on the phone:
// ...") as a sentence of their own: a capital first letter and a full stop.
std::string as_sentence(std::string_view words);

}  // namespace quorbel
