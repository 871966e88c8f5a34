// The device watch's times and bounds, named once: when a phone that needs
// the person is told of, how uevents are gathered into one look, and how
// long a look at the adb server may wait.
#pragma once

#include <chrono>
#include <cstddef>

namespace quorbel {

// The notice policy (notice_policy.hpp).
// A need is told of once it has stood this long: a phone just plugged in
// asks for USB debugging, or comes up as MTP first, for a moment.
inline constexpr std::chrono::seconds NOTICE_GRACE{5};
// Only while a page asked for a device at most this long ago.
inline constexpr std::chrono::minutes PAGE_ASKED_WITHIN{5};
// The same device and problem are told of at most once in this time.
inline constexpr std::chrono::minutes NOTICE_AGAIN_AFTER{10};

// The uevents of one plug (the device, its interfaces, the drivers binding)
// come within milliseconds: the bus is read once they have been quiet this
// long, and at most this long after the first of them.
inline constexpr std::chrono::milliseconds UEVENT_QUIET{200};
inline constexpr std::chrono::milliseconds UEVENT_BURST_AT_MOST{1000};
// One uevent is at most 2,048 bytes (the kernel's UEVENT_BUFFER_SIZE); a
// message longer than this buffer is cut and counted as unreadable.
inline constexpr std::size_t UEVENT_BYTES_AT_MOST = 8192;
// Messages read in one process(); the rest waits for the next.
inline constexpr std::size_t UEVENTS_PER_TURN = 256;

// The adb server: connecting to it and the owner look-up of its end of the
// connection each wait at most this long (a server on 127.0.0.1 takes a
// connection in well under a millisecond).
inline constexpr std::chrono::milliseconds SERVER_CONNECT_AT_MOST{300};
inline constexpr std::chrono::milliseconds SERVER_OWNER_WITHIN{300};
// Its answer to host:version, and the OKAY of host:track-devices-l.
inline constexpr std::chrono::milliseconds SERVER_ANSWER_WITHIN{500};
// A device list of track-devices larger than this closes the connection
// (adb frames a list with four hex digits, so its own lists stay below
// 64 KiB).
inline constexpr std::size_t TRACK_LIST_AT_MOST = 1024 * 1024;
// adb 29 (Debian's) tells track-devices of a device that comes, as
// "offline" or "authorizing", but not always of its change to
// "unauthorized" once it refused the server's keys (a phone that waits for
// "Allow USB debugging?"): while the tracked list holds such an unsettled
// device, the server's list is asked for once more this long after it came,
// then after twice as long, this many times in all.
inline constexpr std::chrono::milliseconds OFFLINE_RECHECK_FIRST{1000};
inline constexpr int OFFLINE_RECHECKS = 3;
// Bytes read from the track connection in one process().
inline constexpr std::size_t TRACK_BYTES_PER_TURN = 256 * 1024;

}  // namespace quorbel
