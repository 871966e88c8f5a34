/*
 * Raises the descriptor limit, works out how many connections a limit allows, and bounds malloc's
 * arenas. The limit found by the first successful look-up is kept in a process-wide record: it is
 * written before the release store of known, so a thread that loads true may read it without a
 * lock.
 */
#include "service/base/resource_limits.hpp"

#include <malloc.h>

#include <algorithm>
#include <atomic>
#include <limits>
#include <mutex>

#include "config.hpp"

namespace quorbel {

namespace {

struct StartLimit {
  std::once_flag once;
  rlimit limit{};
  std::atomic<bool> known{false};
};

StartLimit& start_limit() {
  static auto* instance = new StartLimit;  // commands may start while the process ends
  return *instance;
}

}  // namespace

rlim_t raise_open_file_limit() {
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return 0;
  auto& start = start_limit();
  std::call_once(start.once, [&] {
    start.limit = limit;
    start.known.store(true, std::memory_order_release);
  });
  if (limit.rlim_cur != limit.rlim_max) {
    rlimit raised = limit;
    raised.rlim_cur = limit.rlim_max;
    if (setrlimit(RLIMIT_NOFILE, &raised) == 0) return raised.rlim_cur;
  }
  return limit.rlim_cur;
}

std::optional<rlimit> open_file_limit_at_start() {
  const auto& start = start_limit();
  if (!start.known.load(std::memory_order_acquire)) return std::nullopt;
  return start.limit;
}

rlim_t open_file_limit() {
  rlimit limit{};
  return getrlimit(RLIMIT_NOFILE, &limit) == 0 ? limit.rlim_cur : 0;
}

unsigned connection_limit(rlim_t open_files) {
  // Where a quarter is the larger share, 4096 descriptors keep back 1024 and leave 3072
  // connections.
  const rlim_t kept_back = std::max<rlim_t>(config::DESCRIPTORS_KEPT_BACK, open_files / 4);
  if (open_files == RLIM_INFINITY) return std::numeric_limits<unsigned>::max();
  // Tested before the subtraction, which is unsigned and would wrap round. A limit of 0, as a
  // failed look-up gives, ends here too.
  if (open_files <= kept_back) return 1;
  return static_cast<unsigned>(
      std::min<rlim_t>(open_files - kept_back, std::numeric_limits<unsigned>::max()));
}

void bound_malloc_arenas() {
  mallopt(M_ARENA_MAX, config::MALLOC_ARENAS);
}

}  // namespace quorbel
