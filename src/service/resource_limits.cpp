#include "service/resource_limits.hpp"

#include <malloc.h>

#include <algorithm>
#include <limits>

#include "config.hpp"

namespace quorbel {

rlim_t raise_open_file_limit() {
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return 0;
  if (limit.rlim_cur != limit.rlim_max) {
    rlimit raised = limit;
    raised.rlim_cur = limit.rlim_max;
    if (setrlimit(RLIMIT_NOFILE, &raised) == 0) return raised.rlim_cur;
  }
  return limit.rlim_cur;
}

rlim_t open_file_limit() {
  rlimit limit{};
  return getrlimit(RLIMIT_NOFILE, &limit) == 0 ? limit.rlim_cur : 0;
}

unsigned connection_limit(rlim_t open_files) {
  const rlim_t kept_back = std::max<rlim_t>(config::DESCRIPTORS_KEPT_BACK, open_files / 4);
  if (open_files == RLIM_INFINITY) return std::numeric_limits<unsigned>::max();
  if (open_files <= kept_back) return 1;
  return static_cast<unsigned>(
      std::min<rlim_t>(open_files - kept_back, std::numeric_limits<unsigned>::max()));
}

void bound_malloc_arenas() {
  mallopt(M_ARENA_MAX, config::MALLOC_ARENAS);
}

}  // namespace quorbel
