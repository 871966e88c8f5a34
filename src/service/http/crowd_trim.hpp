// Hands the memory that a crowd freed back to the system once the crowd has
// gone: glibc keeps freed memory inside its heaps, so thousands of connections
// or hundreds of command threads would otherwise leave the agent bigger for
// good. Counts what is open; when the count falls to a quarter of its
// high-water mark, or to none, and that mark was a crowd, calls malloc_trim.
#pragma once

#include <cstddef>
#include <mutex>

namespace quorbel {

class CrowdTrim {
 public:
  explicit CrowdTrim(std::size_t crowd) : crowd_(crowd) {}
  void opened();
  void closed();

 private:
  std::mutex mutex_;
  const std::size_t crowd_;
  std::size_t open_ = 0;
  std::size_t peak_ = 0;  // the most open at once since the last trim
};

}  // namespace quorbel
