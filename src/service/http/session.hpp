// One connection: reads a request's head (and passes its body by), answers
// it on the loop or leaves its reply pending with a command worker or a
// deferred handler, writes the reply, and goes on with the next request until
// either side closes. One small object per connection; while it waits for a
// request it holds no buffer.
#pragma once

#include <array>
#include <atomic>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <utility>  // Boost 1.74's Asio uses std::exchange without including it
#include <vector>

#include "config.hpp"
#include "service/base/endpoint.hpp"
#include "service/http/connection_memory.hpp"
#include "service/http/deadline_sweep.hpp"
#include "service/http/frame_state.hpp"
#include "service/http/loop_mailbox.hpp"
#include "service/http/owner_look_ups.hpp"
#include "service/http/pending_reply.hpp"
#include "service/http/reply_bytes.hpp"
#include "service/http/request_handling.hpp"
#include "service/http/request_parser.hpp"
#include "service/http/stranger_connections.hpp"
#include "service/sockets/peer_facts.hpp"

namespace quorbel {

class Session : public std::enable_shared_from_this<Session>,
                public Expiring,
                public Stranger,
                public ReplyWaiter {
 public:
  // A socket whose operations run on one loop's own executor.
  using Socket = boost::asio::basic_stream_socket<boost::asio::ip::tcp,
                                                  boost::asio::io_context::executor_type>;

  // Its memory, its buffer's and its reads' come from `memory`, its loop's.
  Session(Socket socket, FrameState& state, ConnectionMemory& memory);
  ~Session();
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  // Has the account of the connection's client looked up by `owners`, then
  // reads requests under the loop's `sweep`; what other threads hand back to
  // it comes through the loop's `mailbox`. Until it is known to be of an
  // account the agent serves, the connection is a stranger (listed by the
  // caller): it has a few seconds in all. Call on the connection's own loop.
  void start(OwnerLookUps& owners, DeadlineSweep& sweep, LoopMailbox& mailbox);

  SweepClock::time_point deadline() const override { return deadline_; }
  void expire() override;
  void evict() override;
  // A pending reply's outcome; none closes without a reply.
  void deliver(Outcome outcome) override;
  void fail() noexcept override;

 private:
  using error_code = boost::beast::error_code;

  template <class Step>
  void guarded(Step&& step) noexcept;
  // The look-up of the connection's client answered `owner` for `ends`.
  void attributed(const ConnectionEnds& ends, std::optional<uid_t> owner);
  void read_head();
  void parse_head();
  error_code parse_buffered();
  void read_more(void (Session::*next)(), void (Session::*failed)(error_code));
  void on_head(error_code error);
  void read_body();
  void on_body(error_code error);
  void handle_request();
  void run_handler(CommandWorkers& workers, const Handling& handling);
  void run_deferred(const Handling& handling);
  void send_reply(const Reply& reply);
  void send_prepared(const PreparedReply& prepared);
  void send_failure();
  // Which Connection line the next reply carries; marks the connection for
  // closing after it when that is "close".
  Connection connection_after_reply();
  void write(const OutgoingReply::Pieces& pieces);
  void on_sent(error_code error);
  void refuse(unsigned status);
  void refuse_account();
  void linger();
  void drain();
  void close() noexcept;
  // The connection ends if the next step has not come within `limit`.
  void expires_after(SweepClock::duration limit);
  void expires_never() { deadline_ = stranger_deadline_; }

  Socket socket_;
  DeadlineSweep* loop_sweep_ = nullptr;
  LoopMailbox* mailbox_ = nullptr;
  SweepClock::time_point deadline_ = SweepClock::time_point::max();
  // A stranger's connection ends by then, whatever it waits for.
  SweepClock::time_point stranger_deadline_ = SweepClock::time_point::max();
  boost::beast::basic_flat_buffer<ConnectionAllocator<char>> buffer_;
  RequestHead head_;
  std::optional<RequestParser> parser_;
  OutgoingReply out_;
  bool closing_ = false;  // close once the reply is out
  // A request was read and its reply has not begun to go out: a failure
  // still answers it.
  bool awaiting_reply_ = false;
  bool this_computer_only_ = false;  // the request's endpoint is the status page's
  // The client's account is not served: its first request gets a 403.
  bool other_account_ = false;
  std::optional<uid_t> client_uid_;
  FrameState& state_;
};

}  // namespace quorbel
