// A pending reply, answered from the test's thread and from others, to a
// stand-in for a connection on a loop of the test's own: the first answer
// (or failure) reaches the connection once, on its loop; a second answer, an
// answer after the connection answered itself, and a reply let go of
// unanswered reach it not at all; whatever ended it, the reply then lets go
// of the connection and, if deferred, is no longer counted. The count's stop
// waits for a reply that still pends, and refuses new ones from its start.
#include "service/http/pending_reply.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "service/http/loop_mailbox.hpp"

namespace quorbel::testing {
namespace {

using namespace std::chrono_literals;

// Stands for a connection: notes what reached it, and on which thread.
class Waiter final : public ReplyWaiter {
 public:
  void deliver(Outcome outcome) override {
    note(outcome ? "reply " + std::to_string(outcome->status) : "closed without a reply");
  }
  void fail() noexcept override { note("failure reply"); }

  std::vector<std::string> seen;  // written on the loop
  std::thread::id loop;
  int elsewhere = 0;  // calls that came off the loop's thread

 private:
  void note(std::string what) {
    if (std::this_thread::get_id() != loop) ++elsewhere;
    seen.push_back(std::move(what));
  }
};

// A loop of the test's own, with its mailbox.
class Loop {
 public:
  Loop() : mailbox(std::make_unique<LoopMailbox>(context)), thread([this] { context.run(); }) {}
  ~Loop() { stop(); }

  // Returns once everything posted so far has run.
  void settle() {
    std::promise<void> ran;
    mailbox->post([&] { ran.set_value(); });
    ASSERT_EQ(ran.get_future().wait_for(10s), std::future_status::ready);
  }

  void stop() {
    guard.reset();
    context.stop();
    if (thread.joinable()) thread.join();
  }

  boost::asio::io_context context;
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> guard =
      boost::asio::make_work_guard(context);
  std::unique_ptr<LoopMailbox> mailbox;
  std::thread thread;
};

// Whether the count's stop returns within `limit`; a stop that does not
// return is left waiting (and holds the count).
bool stops_within(const std::shared_ptr<DeferredCount>& count, std::chrono::milliseconds limit) {
  auto stopped = std::make_shared<std::promise<void>>();
  auto done = stopped->get_future();
  std::thread([count, stopped] {
    count->stop_and_wait();
    stopped->set_value();
  }).detach();
  return done.wait_for(limit) == std::future_status::ready;
}

Reply reply(unsigned status) {
  return Reply{status, true, "text/plain", "body"};
}

struct Case {
  const char* what;
  // What the worker or the handler, and the connection, do with the reply.
  std::function<void(PendingReply&)> act;
  std::vector<std::string> seen;  // what reaches the connection
};

const Case CASES[] = {
    {"answered once", [](PendingReply& pending) { pending.answer(reply(200)); }, {"reply 200"}},
    {"answered with none (the agent is interrupted)",
     [](PendingReply& pending) { pending.answer(std::nullopt); },
     {"closed without a reply"}},
    {"answered from another thread",
     [](PendingReply& pending) { std::thread([&] { pending.answer(reply(200)); }).join(); },
     {"reply 200"}},
    {"answered twice",
     [](PendingReply& pending) {
       pending.answer(reply(200));
       pending.answer(reply(404));
     },
     {"reply 200"}},
    {"answered from two threads at once",
     [](PendingReply& pending) {
       std::thread other([&] { pending.answer(reply(200)); });
       pending.answer(reply(200));
       other.join();
     },
     {"reply 200"}},
    {"failed (the handler threw), then answered",
     [](PendingReply& pending) {
       pending.fail();
       pending.answer(reply(200));
     },
     {"failure reply"}},
    {"answered, then withdrawn (the handler threw after its answer)",
     [](PendingReply& pending) {
       pending.answer(reply(200));
       EXPECT_FALSE(pending.withdraw());
     },
     {"reply 200"}},
    {"withdrawn (the handler threw), then answered by a responder it kept",
     [](PendingReply& pending) {
       EXPECT_TRUE(pending.withdraw());
       pending.answer(reply(200));
       EXPECT_FALSE(pending.withdraw());
     },
     {}},
    {"let go of unanswered (the handler dropped its responder)", [](PendingReply&) {}, {}},
};

TEST(PendingReply, EachReachesItsConnectionOnceOnItsLoopThenLetsGoOfIt) {
  for (const bool counted : {true, false}) {
    for (const auto& c : CASES) {
      SCOPED_TRACE(std::string(c.what) + (counted ? ", deferred" : ", a command job's"));
      Loop loop;
      auto waiter = std::make_shared<Waiter>();
      waiter->loop = loop.thread.get_id();
      const std::weak_ptr<Waiter> held = waiter;
      auto count = std::make_shared<DeferredCount>();
      auto pending = counted ? PendingReply::deferred(waiter, *loop.mailbox, *count)
                             : std::make_shared<PendingReply>(waiter, *loop.mailbox);
      ASSERT_NE(pending, nullptr);
      c.act(*pending);
      pending.reset();
      loop.settle();
      EXPECT_EQ(waiter->seen, c.seen);
      EXPECT_EQ(waiter->elsewhere, 0);
      waiter.reset();
      EXPECT_TRUE(held.expired()) << "the connection is still held";
      EXPECT_TRUE(stops_within(count, 5s)) << "the reply is still counted";
    }
  }
}

// The loop stopped before the outcome it was handed ran: the outcome goes
// with the mailbox, undelivered, and lets go of the connection.
TEST(PendingReply, AnOutcomeThatComesAfterItsLoopStoppedLetsGoOfTheConnection) {
  Loop loop;
  loop.stop();
  auto waiter = std::make_shared<Waiter>();
  const std::weak_ptr<Waiter> held = waiter;
  auto count = std::make_shared<DeferredCount>();
  auto pending = PendingReply::deferred(waiter, *loop.mailbox, *count);
  ASSERT_NE(pending, nullptr);
  waiter.reset();
  pending->answer(reply(200));
  EXPECT_TRUE(stops_within(count, 5s)) << "an answer handed to the mailbox is still counted";
  EXPECT_FALSE(held.expired());  // the mailbox holds it, with the outcome
  loop.mailbox.reset();
  EXPECT_TRUE(held.expired()) << "the mailbox's end let go of the connection";
}

TEST(PendingReply, TheCountsStopWaitsForAPendingReplyAndRefusesNewOnes) {
  Loop loop;
  auto waiter = std::make_shared<Waiter>();
  waiter->loop = loop.thread.get_id();
  auto count = std::make_shared<DeferredCount>();
  auto pending = PendingReply::deferred(waiter, *loop.mailbox, *count);
  ASSERT_NE(pending, nullptr);

  EXPECT_FALSE(stops_within(count, 200ms)) << "the stop did not wait for the pending reply";
  // Stopping: a new deferred reply is refused, and holds nothing.
  EXPECT_EQ(PendingReply::deferred(waiter, *loop.mailbox, *count), nullptr);
  EXPECT_EQ(waiter.use_count(), 2);  // the test's, and the pending reply's

  std::thread([&] { pending->answer(reply(200)); }).join();
  EXPECT_TRUE(stops_within(count, 5s)) << "the stop did not end with the answer";
  loop.settle();
  EXPECT_EQ(waiter->seen, std::vector<std::string>{"reply 200"});
}

}  // namespace
}  // namespace quorbel::testing
