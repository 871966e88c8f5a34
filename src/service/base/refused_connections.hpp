// The connections of other accounts that the frame refused since the agent
// started: how many, and whose was the last. Kept for the whole process.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <optional>

namespace quorbel {

struct RefusedConnections {
  std::uint64_t count = 0;
  // The last refused connection's uid; none when it could not be attributed
  // (or none was refused).
  std::optional<uid_t> last_uid;
};

// Counts one refused connection of `uid` (none: not attributed). Any thread.
void count_refused_connection(std::optional<uid_t> uid);

// The count so far and the last one's uid, read together. Any thread.
RefusedConnections refused_connections();

}  // namespace quorbel
