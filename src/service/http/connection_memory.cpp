#include "service/http/connection_memory.hpp"

#include <sys/mman.h>

#include <cstdint>
#include <utility>

namespace quorbel {

namespace {

// Room for a block's own record before its first piece.
constexpr std::size_t HEAD = 64;

// Of a spare block, the bytes whose pages are kept.
constexpr std::size_t SPARE_KEPT = 16 * 1024;

struct Free {
  Free* next;
};

}  // namespace

struct ConnectionMemory::Block {
  Block* previous = nullptr;
  Block* next = nullptr;
  Free* free = nullptr;  // pieces given back, the last first
  std::size_t fresh;     // where the pieces never given out begin
  std::size_t size;      // of each piece
  std::size_t kind;
  std::size_t used = 0;  // pieces given out and not back

  bool has_room() const noexcept { return free != nullptr || fresh + size <= BLOCK; }
};

void ConnectionMemory::Chain::push(Block& block) noexcept {
  block.previous = nullptr;
  block.next = first;
  if (first != nullptr) first->previous = &block;
  first = &block;
}

void ConnectionMemory::Chain::remove(Block& block) noexcept {
  if (block.previous != nullptr) {
    block.previous->next = block.next;
  } else {
    first = block.next;
  }
  if (block.next != nullptr) block.next->previous = block.previous;
  block.previous = block.next = nullptr;
}

ConnectionMemory::~ConnectionMemory() {
  for (Kind& kind : kinds_) {
    for (Chain* chain : {&kind.room, &kind.full}) {
      while (chain->first != nullptr) {
        Block* block = chain->first;
        chain->remove(*block);
        unmap(block);
      }
    }
    if (kind.spare != nullptr) unmap(kind.spare);
  }
}

// A block aligned to its size, so that a piece's block is found from its
// address: twice the size is mapped, and what lies outside the aligned block
// is unmapped at once.
ConnectionMemory::Block* ConnectionMemory::map_block(std::size_t kind) {
  void* mapped =
      mmap(nullptr, 2 * BLOCK, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (mapped == MAP_FAILED) throw std::bad_alloc();
  const auto start = reinterpret_cast<std::uintptr_t>(mapped);
  const std::uintptr_t aligned = (start + BLOCK - 1) & ~(std::uintptr_t{BLOCK} - 1);
  if (aligned != start) munmap(mapped, aligned - start);
  if (const std::uintptr_t after = start + 2 * BLOCK - (aligned + BLOCK); after != 0) {
    munmap(reinterpret_cast<void*>(aligned + BLOCK), after);
  }
  ++mapped_;
  static_assert(sizeof(Block) <= HEAD);
  auto* block = new (reinterpret_cast<void*>(aligned)) Block;
  block->fresh = HEAD;
  block->size = (kind + 1) * GRAIN;
  block->kind = kind;
  return block;
}

void ConnectionMemory::unmap(Block* block) noexcept {
  munmap(block, BLOCK);
  --mapped_;
}

void* ConnectionMemory::allocate(std::size_t bytes) {
  if (bytes > LARGEST) return ::operator new(bytes);
  const std::size_t kind_number = bytes == 0 ? 0 : (bytes - 1) / GRAIN;
  std::lock_guard lock(mutex_);
  Kind& kind = kinds_[kind_number];
  Block* block = kind.room.first;
  if (block == nullptr) {
    block = kind.spare != nullptr ? std::exchange(kind.spare, nullptr) : map_block(kind_number);
    kind.room.push(*block);
  }
  void* piece;
  if (block->free != nullptr) {
    piece = block->free;
    block->free = block->free->next;
  } else {
    piece = reinterpret_cast<char*>(block) + block->fresh;
    block->fresh += block->size;
  }
  ++block->used;
  // A block is on its kind's full chain exactly while it has no room.
  if (!block->has_room()) {
    kind.room.remove(*block);
    kind.full.push(*block);
  }
  return piece;
}

void ConnectionMemory::deallocate(void* memory, std::size_t bytes) noexcept {
  if (memory == nullptr) return;
  if (bytes > LARGEST) return ::operator delete(memory);
  auto* block = reinterpret_cast<Block*>(reinterpret_cast<std::uintptr_t>(memory) &
                                         ~(std::uintptr_t{BLOCK} - 1));
  std::lock_guard lock(mutex_);
  Kind& kind = kinds_[block->kind];
  if (!block->has_room()) {
    kind.full.remove(*block);
    kind.room.push(*block);
  }
  auto* piece = static_cast<Free*>(memory);
  piece->next = block->free;
  block->free = piece;
  if (--block->used != 0) return;
  // Emptied: kept as the kind's spare, so that one connection coming and
  // going maps nothing, or given back.
  kind.room.remove(*block);
  if (kind.spare == nullptr) {
    // Its pieces begin afresh: the spare's list of free pieces is not kept.
    // A block that a crowd filled keeps its first pages only.
    if (block->fresh > SPARE_KEPT) {
      madvise(reinterpret_cast<char*>(block) + SPARE_KEPT, BLOCK - SPARE_KEPT, MADV_DONTNEED);
    }
    block->free = nullptr;
    block->fresh = HEAD;
    kind.spare = block;
  } else {
    unmap(block);
  }
}

std::size_t ConnectionMemory::blocks() {
  std::lock_guard lock(mutex_);
  return mapped_;
}

}  // namespace quorbel
