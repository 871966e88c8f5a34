// A bounded pool of threads that run command requests' handlers, so that the
// server's loops never wait for a command and a flood of requests costs no
// more than the pool. Requests beyond it wait their turn in order, holding no
// thread. A worker thread is made when a job finds none idle, and then waits
// for the next job (without waking) until the pool stops.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <string>

#include "service/base/endpoint.hpp"
#include "service/base/locations.hpp"
#include "service/http/pending_reply.hpp"

namespace quorbel {

// What a worker runs. Exactly one of run() and drop() is called, once.
class CommandJob {
 public:
  virtual ~CommandJob() = default;
  virtual void run() = 0;   // on a worker
  virtual void drop() = 0;  // the pool stopped before the job's turn came
};

// A command request on its way through a worker: its endpoint's handler
// runs, and its outcome answers the request's pending reply; a handler that
// throws is answered with the failure reply, and a request dropped at a stop
// is closed without one.
class HandlerJob final : public CommandJob {
 public:
  HandlerJob(const Endpoint& endpoint, const ToolPaths& tools, std::string rest,
             std::shared_ptr<ReplyWaiter> waiter, LoopMailbox& mailbox);
  void run() override;
  void drop() override;

 private:
  const Endpoint& endpoint_;
  const ToolPaths& tools_;
  std::string rest_;
  PendingReply reply_;
};

class CommandWorkers {
 public:
  explicit CommandWorkers(std::size_t workers);
  ~CommandWorkers();
  CommandWorkers(const CommandWorkers&) = delete;
  CommandWorkers& operator=(const CommandWorkers&) = delete;

  // Queues the job behind those already waiting. Once stop_and_wait() was
  // called the job is dropped at once.
  void submit(std::unique_ptr<CommandJob> job);

  // Drops every job still waiting, lets the running ones end (an interrupt
  // ends their commands), and returns when every worker thread has ended.
  void stop_and_wait();

 private:
  static void* work(void* pool);
  void serve();
  bool add_thread();

  const std::size_t limit_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<std::unique_ptr<CommandJob>> waiting_;
  std::size_t threads_ = 0;
  std::size_t idle_ = 0;   // workers waiting for a job
  std::size_t woken_ = 0;  // workers woken for a job that have not yet woken
  bool stopping_ = false;
};

}  // namespace quorbel
