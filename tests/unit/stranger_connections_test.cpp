// The strangers' budget: a newcomer past the budget takes the oldest's place;
// those that left, or ended, are not evicted; the count follows.
#include "service/http/stranger_connections.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace quorbel::testing {
namespace {

struct Connection : Stranger {
  explicit Connection(int n) : number(n) {}
  ~Connection() {
    if (list != nullptr) list->leave(*this);
  }
  void evict() override {}
  int number;
  StrangerConnections* list = nullptr;
};

std::shared_ptr<Connection> connection(int n, StrangerConnections& list) {
  auto made = std::make_shared<Connection>(n);
  made->list = &list;
  return made;
}

int number(const std::shared_ptr<Stranger>& evicted) {
  return evicted ? static_cast<Connection&>(*evicted).number : 0;
}

TEST(StrangerConnections, TheOldestMakesRoomAndThoseGoneAreSkipped) {
  StrangerConnections list(3);
  std::vector<std::shared_ptr<Connection>> held;
  for (int n = 1; n <= 3; ++n) {
    held.push_back(connection(n, list));
    EXPECT_EQ(number(list.enter(held.back())), 0) << n;
  }
  EXPECT_EQ(list.count(), 3u);
  held.push_back(connection(4, list));
  EXPECT_EQ(number(list.enter(held.back())), 1) << "past the budget, the oldest goes";
  EXPECT_EQ(list.count(), 3u);

  list.leave(*held[2]);  // 3 became known: it is no stranger now
  list.leave(*held[2]);  // twice does nothing
  EXPECT_EQ(list.count(), 2u);
  held[1].reset();  // 2 ended: its destructor took it off
  EXPECT_EQ(list.count(), 1u);
  held.push_back(connection(5, list));
  held.push_back(connection(6, list));
  EXPECT_EQ(number(list.enter(held[4])), 0);
  EXPECT_EQ(number(list.enter(held[5])), 0);
  EXPECT_EQ(number(list.take_oldest()), 4);
  EXPECT_EQ(number(list.take_oldest()), 5);
  list.leave(*held[5]);
  EXPECT_EQ(list.count(), 0u);
  EXPECT_EQ(number(list.take_oldest()), 0) << "none is left";
  // An emptied list takes newcomers again from the start.
  EXPECT_EQ(number(list.enter(held[0])), 0);
  EXPECT_EQ(number(list.take_oldest()), 1);
}

TEST(StrangerConnections, OneThatIsEndingIsTakenOffButNotEvicted) {
  StrangerConnections list(1);
  auto first = connection(1, list);
  list.enter(first);
  std::weak_ptr<Connection> watched = first;
  // Its last holder lets go while it is listed: its destructor leaves.
  first.reset();
  EXPECT_TRUE(watched.expired());
  EXPECT_EQ(list.count(), 0u);
  auto second = connection(2, list);
  EXPECT_EQ(number(list.enter(second)), 0);
}

}  // namespace
}  // namespace quorbel::testing
