/*
 * Counts under the mutex but trims after releasing it, so other threads' counts never wait on the
 * heap.
 */
#include "service/http/crowd_trim.hpp"

#include <malloc.h>

#include <algorithm>

namespace quorbel {

void CrowdTrim::opened() {
  std::lock_guard lock(mutex_);
  peak_ = std::max(peak_, ++open_);
}

void CrowdTrim::closed() {
  {
    std::lock_guard lock(mutex_);
    --open_;
    if (peak_ < crowd_ || (open_ != 0 && open_ > peak_ / 4)) return;
    // After a peak of 400 trims at 100, only a new crowd trims again.
    peak_ = open_;
  }
  malloc_trim(0);
}

}  // namespace quorbel
