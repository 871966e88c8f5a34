#include "service/http/session.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <boost/asio/post.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/http/error.hpp>
#include <chrono>

#include "service/base/refused_connections.hpp"

namespace quorbel {

namespace net = boost::asio;
namespace http = boost::beast::http;

namespace {

// The buffer holds a request's head at most, and a slice of its body.
constexpr std::size_t BUFFER_LIMIT = HEAD_LIMIT + 8 * 1024;
constexpr std::string_view CONTINUE = "HTTP/1.1 100 Continue\r\n\r\n";
// What a connection without a buffer reads first.
constexpr std::size_t IDLE_READ = 128;

}  // namespace

Session::Session(Socket socket, FrameState& state, ConnectionMemory& memory)
    : socket_(std::move(socket)),
      buffer_(BUFFER_LIMIT, ConnectionAllocator<char>(memory)),
      state_(state) {
  ++state_.open_connections;
  state_.connections.opened();
}

Session::~Session() {
  state_.strangers.leave(*this);
  leave_sweep();
  --state_.open_connections;
  state_.connections.closed();
}

// Every step that runs on the loop goes through here: whatever it throws
// (out of memory, a handler's failure) ends at this edge, with the failure
// reply while the request still waits for one, else by closing; the loop
// goes on with its other connections.
template <class Step>
void Session::guarded(Step&& step) noexcept {
  try {
    step();
  } catch (...) {
    fail();
  }
}

void Session::fail() noexcept {
  try {
    if (awaiting_reply_) return send_failure();
  } catch (...) {
  }
  close();
}

void Session::start(OwnerLookUps& owners, DeadlineSweep& sweep, LoopMailbox& mailbox) {
  guarded([&] {
    mailbox_ = &mailbox;
    loop_sweep_ = &sweep;
    sweep.watch(*this);
    stranger_deadline_ = coarse_now() + state_.limits.stranger_limit;
    expires_after(state_.limits.stranger_limit);
    // Writes that cannot go out at once say so, rather than wait.
    socket_.non_blocking(true);
    const auto ends = connection_ends(socket_.native_handle());
    struct stat own {};
    if (!ends || fstat(socket_.native_handle(), &own) != 0) return attributed({}, std::nullopt);
    owners.ask(
        *ends, own.st_ino,
        [self = shared_from_this(), ends = *ends](std::optional<uid_t> owner) mutable {
          auto& mailbox = *self->mailbox_;
          mailbox.post([self = std::move(self), ends, owner] { self->attributed(ends, owner); });
        });
  });
}

void Session::attributed(const ConnectionEnds& ends, std::optional<uid_t> owner) {
  guarded([&] {
    if (!socket_.is_open()) return;  // closed while it was looked up
    // The client's socket may have gone (reset) while it was looked up, and
    // another taken its ends: the answer holds only for a connection that
    // is still connected to the same peer.
    if (owner && connection_ends(socket_.native_handle()) != ends) owner.reset();
    client_uid_ = owner;
    if (serves(state_.account.uid, client_uid_)) {
      state_.strangers.leave(*this);
      stranger_deadline_ = SweepClock::time_point::max();
    } else {
      other_account_ = true;
      count_refused_connection(client_uid_);
    }
    read_head();
  });
}

void Session::read_head() {
  // An idle connection holds no buffer; pipelined bytes stay where they are.
  if (buffer_.size() == 0) buffer_.shrink_to_fit();
  if (head_.target.capacity() > 64) head_.target.shrink_to_fit();
  parser_.emplace(head_);
  // The time to wait for the next request and to read its head, whole.
  expires_after(state_.limits.idle_limit);
  parse_head();
}

// Gives the parser what the buffer holds, and reads on until the head is whole.
void Session::parse_head() {
  if (buffer_.size() != 0) {
    const error_code error = parse_buffered();
    if (error && error != http::error::need_more) return on_head(error);
    if (parser_->is_header_done()) return on_head({});
  }
  read_more(&Session::parse_head, &Session::on_head);
}

// Gives the parser what the buffer holds and drops what it took; need_more
// when it wants more bytes.
Session::error_code Session::parse_buffered() {
  error_code error;
  buffer_.consume(parser_->put(buffer_.data(), error));
  return error;
}

// Reads what the client sends next into the buffer, then goes on with `next`,
// or with `failed` when the read failed or the client closed.
void Session::read_more(void (Session::*next)(), void (Session::*failed)(error_code)) {
  // An idle connection waits for its next request with a small buffer: a
  // short request (a probe's, a script's) fits it whole, and a browser's
  // longer head is read on at once, its bytes being there already.
  const std::size_t least = buffer_.capacity() == 0 ? IDLE_READ : 512;
  const std::size_t room =
      std::min(std::max<std::size_t>(least, buffer_.capacity() - buffer_.size()),
               std::min<std::size_t>(65536, buffer_.max_size() - buffer_.size()));
  if (room == 0) return (this->*failed)(http::error::buffer_overflow);
  socket_.async_read_some(
      buffer_.prepare(room),
      in_memory_of(buffer_.get_allocator(),
                   [self = shared_from_this(), next, failed](error_code error, std::size_t got) {
                     self->guarded([&] {
                       self->buffer_.commit(got);
                       if (!error) return ((*self).*next)();
                       if (error == net::error::eof) {
                         // The client closed: the parser says whether a request ended there.
                         error = {};
                         if (self->parser_->got_some()) {
                           self->parser_->put_eof(error);
                         } else {
                           error = http::error::end_of_stream;
                         }
                       }
                       ((*self).*failed)(error);
                     });
                   }));
}

void Session::on_head(error_code error) {
  if (error) return refuse(refusal_status(error, *parser_));
  if (other_account_) return refuse_account();
  if (parser_->is_done()) return handle_request();
  if (head_.expects_continue && head_.version == 11) {
    expires_after(state_.limits.idle_limit);
    net::async_write(socket_, net::buffer(CONTINUE.data(), CONTINUE.size()),
                     [self = shared_from_this()](error_code error, std::size_t) {
                       self->guarded([&] {
                         if (error) return self->close();
                         self->read_body();
                       });
                     });
    return;
  }
  read_body();
}

// The body is read and ignored, whatever its length; each read must come
// within the idle limit.
void Session::read_body() {
  expires_after(state_.limits.idle_limit);
  if (buffer_.size() != 0) {
    const error_code error = parse_buffered();
    if (error != http::error::need_more) return on_body(error);
  }
  read_more(&Session::read_body, &Session::on_body);
}

void Session::on_body(error_code error) {
  if (error) return refuse(refusal_status(error, *parser_));
  if (!parser_->is_done()) return read_body();
  handle_request();
}

void Session::handle_request() {
  expires_never();  // a command may take minutes; nothing cuts it short
  awaiting_reply_ = true;
  const Handling handling = handling_for(state_.endpoints, head_);
  if (handling.endpoint == nullptr) {
    this_computer_only_ = false;
    return send_reply(handling.reply);
  }
  const Endpoint& endpoint = *handling.endpoint;
  this_computer_only_ = endpoint.this_computer_only();
  switch (endpoint.serving) {
    case Serving::AT_ONCE:
      return send_prepared(state_.fixed_reply(endpoint));
    case Serving::COMMANDS:
      return run_handler(state_.workers, handling);
    case Serving::OWN_WORKERS:
      return run_handler(state_.own_workers, handling);
    case Serving::DEFERRED:
      return run_deferred(handling);
  }
}

void Session::run_handler(CommandWorkers& workers, const Handling& handling) {
  workers.submit(std::make_unique<HandlerJob>(*handling.endpoint, state_.tools, handling.rest,
                                              shared_from_this(), *mailbox_));
}

void Session::run_deferred(const Handling& handling) {
  // The responder may outlive the server (whoever called it may still hold
  // it): its pending reply lets go of the connection once answered or let
  // go of itself, and the server waits for that before it stops.
  const auto pending = PendingReply::deferred(shared_from_this(), *mailbox_, state_.deferred);
  if (!pending) return close();  // the agent is stopping
  try {
    handling.endpoint->deferred(state_.tools, handling.rest, [pending](Outcome outcome) {
      pending->answer(std::move(outcome));
    });
  } catch (...) {
    // The handler failed before it answered: the reply is taken back from
    // the responder and answered here. Had it answered, nothing is left.
    if (pending->withdraw()) send_failure();
  }
}

void Session::deliver(Outcome outcome) {
  guarded([&] {
    if (!outcome) return close();  // the agent is being interrupted
    send_reply(*outcome);
  });
}

Connection Session::connection_after_reply() {
  Connection connection = Connection::CLOSE;
  if (!closing_ && head_.keep_alive) {
    connection = head_.version == 10 ? Connection::KEEP_HTTP10 : Connection::KEEP;
  }
  closing_ = connection == Connection::CLOSE;
  return connection;
}

void Session::send_reply(const Reply& reply) {
  if (state_.hooks.before_reply) state_.hooks.before_reply(reply);
  write(out_.make(reply, head_.method == "HEAD", connection_after_reply()));
}

void Session::send_prepared(const PreparedReply& prepared) {
  write(out_.use(prepared, connection_after_reply()));
}

// The failure reply, made at start: sending it makes nothing but the write.
// The connection closes after it.
void Session::send_failure() {
  closing_ = true;
  send_prepared(state_.failure_for(this_computer_only_));
}

void Session::write(const OutgoingReply::Pieces& pieces) {
  awaiting_reply_ = false;
  // A reply that fits the socket's buffer is written at once, and the
  // connection goes on without a round through the loop's queue; not while
  // more requests wait in the buffer, which would be answered within this
  // call, and so on without bound.
  if (buffer_.size() == 0) {
    error_code error;
    const std::size_t sent = socket_.send(pieces, 0, error);
    if (!error && sent == net::buffer_size(pieces)) return on_sent({});
    if (error && error != net::error::would_block) return on_sent(error);
    if (!error) out_.skip(sent);
  }
  expires_after(state_.limits.idle_limit);
  net::async_write(socket_, out_.pieces(),
                   [self = shared_from_this()](error_code error, std::size_t) {
                     self->guarded([&] { self->on_sent(error); });
                   });
}

void Session::on_sent(error_code error) {
  out_.release();
  if (error) return close();
  if (closing_) return linger();
  read_head();
}

// Closing with unread bytes would reset the connection, and the client could
// lose the reply: say that nothing more comes, then read and drop what the
// client still sends until it closes, for a short while at most.
void Session::linger() {
  error_code ignored;
  socket_.shutdown(net::ip::tcp::socket::shutdown_send, ignored);
  buffer_.clear();
  expires_after(state_.limits.linger_limit);
  drain();
}

void Session::drain() {
  buffer_.consume(buffer_.size());
  socket_.async_read_some(buffer_.prepare(4096),
                          in_memory_of(buffer_.get_allocator(),
                                       [self = shared_from_this()](error_code error, std::size_t) {
                                         self->guarded([&] {
                                           if (error) return self->close();
                                           self->drain();
                                         });
                                       }));
}

void Session::refuse(unsigned status) {
  if (status == 0) return close();
  closing_ = true;
  awaiting_reply_ = true;
  // The request line may not have been read: the refusal has no body rule
  // of its own to follow.
  head_.method.clear();
  send_reply(refusal(status));
}

// Nothing of the request runs; the body, if any, is read and dropped while
// the connection closes.
void Session::refuse_account() {
  closing_ = true;
  awaiting_reply_ = true;
  send_reply(other_account_refusal(state_.endpoints, head_.target, state_.account, client_uid_));
}

void Session::close() noexcept {
  error_code ignored;
  socket_.shutdown(net::ip::tcp::socket::shutdown_both, ignored);
  socket_.close(ignored);
}

void Session::expires_after(SweepClock::duration limit) {
  deadline_ = std::min(coarse_now() + limit, stranger_deadline_);
  loop_sweep_->deadline_set(deadline_);
}

// Whatever the connection waits for is cancelled: its handler closes it.
void Session::expire() {
  deadline_ = SweepClock::time_point::max();
  close();
}

void Session::evict() {
  net::post(socket_.get_executor(), [self = shared_from_this()] { self->expire(); });
}

}  // namespace quorbel
