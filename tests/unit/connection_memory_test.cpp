// The connections' memory: pieces that do not overlap, from any thread; a
// crowd's blocks going back to the system once it has gone, with one spare
// kept (and its crowd-touched pages let go of); one connection coming and
// going mapping nothing new; large pieces from the heap.
#include "service/http/connection_memory.hpp"

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

namespace quorbel::testing {
namespace {

const std::size_t PAGE = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));

// The page of `address`: mapped, and resident or not.
enum class Page { UNMAPPED, MAPPED_OUT, RESIDENT };
Page page_of(const void* address) {
  const auto start = reinterpret_cast<std::uintptr_t>(address) & ~(PAGE - 1);
  unsigned char resident = 0;
  if (mincore(reinterpret_cast<void*>(start), PAGE, &resident) != 0) {
    return errno == ENOMEM ? Page::UNMAPPED : Page::MAPPED_OUT;
  }
  return (resident & 1) != 0 ? Page::RESIDENT : Page::MAPPED_OUT;
}

struct Piece {
  unsigned char* at;
  std::size_t size;
};

// Fills each piece with a byte of its own, then checks that every piece
// still holds its own: no two overlap.
void expect_apart(const std::vector<Piece>& pieces) {
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    std::memset(pieces[i].at, static_cast<int>(i % 251), pieces[i].size);
  }
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    for (std::size_t b = 0; b < pieces[i].size; ++b) {
      ASSERT_EQ(pieces[i].at[b], i % 251) << "piece " << i << " of " << pieces[i].size << " bytes";
    }
  }
}

TEST(ConnectionMemory, GivesPiecesApartAndAlignedOfEverySize) {
  ConnectionMemory memory;
  std::vector<Piece> pieces;
  for (std::size_t size : {1, 15, 16, 17, 48, 152, 512, 704, 2047, 2048, 2049, 9000}) {
    for (int i = 0; i < 200; ++i) {
      pieces.push_back({static_cast<unsigned char*>(memory.allocate(size)), size});
      EXPECT_EQ(reinterpret_cast<std::uintptr_t>(pieces.back().at) % alignof(std::max_align_t), 0u)
          << size;
    }
  }
  expect_apart(pieces);
  for (const Piece& piece : pieces) memory.deallocate(piece.at, piece.size);
}

TEST(ConnectionMemory, ACrowdsBlocksGoBackOnceItHasGone) {
  ConnectionMemory memory;
  // Ten thousand sessions of a connection's size.
  constexpr std::size_t SESSION = 704;
  std::vector<void*> sessions;
  for (int i = 0; i < 10000; ++i) {
    sessions.push_back(memory.allocate(SESSION));
    std::memset(sessions.back(), 1, SESSION);
  }
  const std::size_t crowd = memory.blocks();
  EXPECT_GE(crowd * ConnectionMemory::BLOCK, 10000 * SESSION);
  for (void* session : sessions) EXPECT_EQ(page_of(session), Page::RESIDENT);

  for (void* session : sessions) memory.deallocate(session, SESSION);
  EXPECT_EQ(memory.blocks(), 1u) << "one spare is kept";
  std::size_t unmapped = 0;
  std::size_t resident = 0;
  for (void* session : sessions) {
    const Page page = page_of(session);
    unmapped += page == Page::UNMAPPED;
    resident += page == Page::RESIDENT;
  }
  // The spare keeps its first pages resident; all the rest went back.
  EXPECT_GE(unmapped, sessions.size() - ConnectionMemory::BLOCK / SESSION);
  EXPECT_LE(resident * SESSION, 16 * 1024 + PAGE);
}

TEST(ConnectionMemory, OneConnectionComingAndGoingMapsNothingNew) {
  ConnectionMemory memory;
  void* kept = memory.allocate(704);
  for (int i = 0; i < 5000; ++i) {
    void* session = memory.allocate(704);
    void* buffer = memory.allocate(512);
    memory.deallocate(buffer, 512);
    memory.deallocate(session, 704);
  }
  EXPECT_EQ(memory.blocks(), 2u);  // the sessions' and the buffers' spare
  memory.deallocate(kept, 704);
  EXPECT_EQ(memory.blocks(), 2u);
  void* large = memory.allocate(ConnectionMemory::LARGEST + 1);
  EXPECT_EQ(memory.blocks(), 2u) << "a large piece comes from the heap";
  memory.deallocate(large, ConnectionMemory::LARGEST + 1);
}

// Loops allocate, and other threads let go of what a loop allocated.
TEST(ConnectionMemory, ServesSeveralThreadsAtOnce) {
  ConnectionMemory memory;
  constexpr int THREADS = 4;
  constexpr int ROUNDS = 20;
  std::vector<std::vector<Piece>> made(THREADS);
  std::vector<std::thread> threads;
  for (int t = 0; t < THREADS; ++t) {
    threads.emplace_back([&, t] {
      for (int round = 0; round < ROUNDS; ++round) {
        // Let go of what the thread before made, as far as it got.
        auto& mine = made[t];
        for (int i = 0; i < 300; ++i) {
          const std::size_t size = 16 + static_cast<std::size_t>((i * 37 + t) % 700);
          auto* at = static_cast<unsigned char*>(memory.allocate(size));
          std::memset(at, t + 1, size);
          mine.push_back({at, size});
        }
        for (std::size_t i = 0; i < mine.size(); i += 2) {
          for (std::size_t b = 0; b < mine[i].size; ++b) ASSERT_EQ(mine[i].at[b], t + 1);
          memory.deallocate(mine[i].at, mine[i].size);
        }
        std::vector<Piece> left;
        for (std::size_t i = 1; i < mine.size(); i += 2) left.push_back(mine[i]);
        mine = std::move(left);
      }
    });
  }
  for (auto& thread : threads) thread.join();
  // The rest is let go of on this thread, not the one that made it.
  std::vector<Piece> all;
  for (auto& mine : made) all.insert(all.end(), mine.begin(), mine.end());
  for (std::size_t i = 0; i < all.size(); ++i) {
    const unsigned char owner = all[i].at[0];
    for (std::size_t b = 0; b < all[i].size; ++b) ASSERT_EQ(all[i].at[b], owner);
  }
  for (const Piece& piece : all) memory.deallocate(piece.at, piece.size);
  EXPECT_LE(memory.blocks(), ConnectionMemory::LARGEST / 16) << "at most one spare per size";
}

TEST(ConnectionMemory, ServesStandardContainersAndSharedObjects) {
  ConnectionMemory memory;
  {
    auto shared = std::allocate_shared<std::vector<int, ConnectionAllocator<int>>>(
        ConnectionAllocator<int>(memory), ConnectionAllocator<int>(memory));
    for (int i = 0; i < 1000; ++i) shared->push_back(i);
    EXPECT_EQ((*shared)[999], 999);
    EXPECT_GE(memory.blocks(), 1u);
  }
  EXPECT_LE(memory.blocks(), 8u);
}

}  // namespace
}  // namespace quorbel::testing
