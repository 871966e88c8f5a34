// The memory of one loop's connections: their sessions, their read buffers
// and their pending reads. It lies in blocks of its own, apart from the rest
// of the heap, and a block that a crowd's going has emptied goes back to the
// system whole. In glibc's heap it could not: Asio keeps a small state for
// every socket it has seen and never frees it, and those states would stay
// among the sessions' freed memory and hold its pages.
#pragma once

#include <cstddef>
#include <mutex>
#include <new>
#include <utility>

namespace quorbel {

class ConnectionMemory {
 public:
  // Sizes up to this many bytes are kept in blocks; larger ones (a long
  // request's buffer) come from the heap.
  static constexpr std::size_t LARGEST = 2048;
  // A block's size, and its alignment.
  static constexpr std::size_t BLOCK = 64 * 1024;

  ConnectionMemory() = default;
  ~ConnectionMemory();
  ConnectionMemory(const ConnectionMemory&) = delete;
  ConnectionMemory& operator=(const ConnectionMemory&) = delete;

  // From any thread. Throws std::bad_alloc.
  void* allocate(std::size_t bytes);
  void deallocate(void* memory, std::size_t bytes) noexcept;
  // The blocks mapped now.
  std::size_t blocks();

 private:
  struct Block;
  struct Chain {
    Block* first = nullptr;
    void push(Block& block) noexcept;
    void remove(Block& block) noexcept;
  };
  // Sizes are rounded up to a multiple of the grain: one kind per multiple.
  static constexpr std::size_t GRAIN = 16;
  static constexpr std::size_t KINDS = LARGEST / GRAIN;
  struct Kind {
    Chain room;              // blocks with room left
    Chain full;              // blocks without
    Block* spare = nullptr;  // one emptied block, kept for the next
  };

  Block* map_block(std::size_t kind);
  void unmap(Block* block) noexcept;

  std::mutex mutex_;
  Kind kinds_[KINDS];
  std::size_t mapped_ = 0;
};

// A standard allocator over a loop's connection memory.
template <class T>
class ConnectionAllocator {
 public:
  using value_type = T;

  explicit ConnectionAllocator(ConnectionMemory& memory) noexcept : memory_(&memory) {}
  template <class U>
  ConnectionAllocator(const ConnectionAllocator<U>& other) noexcept : memory_(&other.memory()) {}

  T* allocate(std::size_t n) {
    if (n > static_cast<std::size_t>(-1) / sizeof(T)) throw std::bad_alloc();
    return static_cast<T*>(memory_->allocate(n * sizeof(T)));
  }
  void deallocate(T* p, std::size_t n) noexcept { memory_->deallocate(p, n * sizeof(T)); }

  ConnectionMemory& memory() const noexcept { return *memory_; }
  template <class U>
  bool operator==(const ConnectionAllocator<U>& other) const noexcept {
    return memory_ == &other.memory();
  }

 private:
  ConnectionMemory* memory_;
};

// An Asio completion handler whose operation is kept in a loop's connection
// memory: a connection that waits for its next request holds one read.
template <class Handler>
struct InConnectionMemory {
  using allocator_type = ConnectionAllocator<void>;
  Handler handler;
  allocator_type allocator;
  allocator_type get_allocator() const noexcept { return allocator; }
  template <class... Args>
  void operator()(Args&&... args) {
    handler(std::forward<Args>(args)...);
  }
};

template <class T, class Handler>
InConnectionMemory<Handler> in_memory_of(const ConnectionAllocator<T>& allocator, Handler handler) {
  return {std::move(handler), ConnectionAllocator<void>(allocator)};
}

}  // namespace quorbel
