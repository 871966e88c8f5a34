// A request's reply that another thread gives later: a command worker's
// outcome, or a deferred handler's answer. Until then it holds the
// connection; the outcome goes back to the connection on its own loop,
// through the loop's mailbox. A deferred request's reply is counted while it
// pends, so that the server can wait for every one at a stop.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>

#include "service/base/endpoint.hpp"

namespace quorbel {

class LoopMailbox;

// What waits for a pending reply: a connection. Both are called on its
// loop, through its mailbox.
class ReplyWaiter {
 public:
  // The outcome came: the reply, or none to close without an answer.
  virtual void deliver(Outcome outcome) = 0;
  // The handler failed: answer with the failure reply, else close.
  virtual void fail() noexcept = 0;

 protected:
  ~ReplyWaiter() = default;
};

// The deferred requests whose reply still pends.
class DeferredCount {
 public:
  // Refuses further deferred requests, then waits until every counted reply
  // was answered or let go of.
  void stop_and_wait();

 private:
  friend class PendingReply;
  bool enter();  // false, and nothing counted, once stopping
  void leave();

  std::mutex mutex_;
  std::condition_variable none_left_;
  std::size_t pending_ = 0;
  bool stopping_ = false;
};

class PendingReply {
  // The key to the counted constructor, which only deferred() calls.
  struct Counted {
    explicit Counted() = default;
  };

 public:
  // For a command worker's job: not counted (the workers' pool waits for its
  // jobs at a stop).
  PendingReply(std::shared_ptr<ReplyWaiter> waiter, LoopMailbox& mailbox);
  // For a deferred handler: counted in `count` until answered or let go of.
  // None, and nothing counted, once the count stopped (the agent is stopping).
  static std::shared_ptr<PendingReply> deferred(std::shared_ptr<ReplyWaiter> waiter,
                                                LoopMailbox& mailbox, DeferredCount& count);
  // deferred()'s, once `count` took the reply in (public for make_shared).
  PendingReply(Counted, std::shared_ptr<ReplyWaiter> waiter, LoopMailbox& mailbox,
               DeferredCount& count);
  // Unanswered: lets go of the connection, which closes without a reply
  // when nothing else holds it, and then of the count.
  ~PendingReply();
  PendingReply(const PendingReply&) = delete;
  PendingReply& operator=(const PendingReply&) = delete;

  // From any thread. The first answer, or the first failure, goes to the
  // connection on its loop and ends the reply's pending; later ones do
  // nothing. Throws std::bad_alloc when the outcome cannot be handed back:
  // the reply is answered then all the same, and letting go of the
  // connection closes it.
  void answer(Outcome outcome);
  // The handler failed: the connection answers with the failure reply.
  void fail();
  // On the connection's loop: the handler failed before it answered, and the
  // connection answers itself. Ends the reply's pending; false, and nothing
  // done, when it was answered already.
  bool withdraw();

 private:
  // Takes the connection out, if it is still held.
  std::shared_ptr<ReplyWaiter> take();
  // Runs `step` on the connection on its loop, if it is still held.
  template <class Step>
  void hand_back(Step step);
  void uncount() noexcept;

  std::mutex mutex_;
  std::shared_ptr<ReplyWaiter> waiter_;  // none once answered
  LoopMailbox& mailbox_;
  DeferredCount* count_ = nullptr;  // none when not counted
};

}  // namespace quorbel
