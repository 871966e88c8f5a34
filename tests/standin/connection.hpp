// A byte stream to a peer with an outgoing buffer, served by the event loop:
// what a host connection, a console session and an echo connection share.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "net.hpp"
#include "watch.hpp"

namespace quorbel::standin {

class Connection {
 public:
  explicit Connection(Fd socket) : socket_(std::move(socket)) {}
  virtual ~Connection() = default;
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  // Failed, or closing with everything sent.
  bool ended() const { return ended_ || (closing_ && out_.empty()); }
  virtual void watches(std::vector<Watch>& out);

 protected:
  virtual void received(std::string_view bytes) = 0;
  // Queues the bytes and sends what the socket takes now.
  void reply(std::string_view bytes);
  void close_after_reply() { closing_ = true; }
  void fail() { ended_ = true; }

 private:
  void on_event(short revents);
  void flush();

  Fd socket_;
  std::string out_;
  bool closing_ = false;
  bool ended_ = false;
};

// Whether the last socket call failed only for now (EAGAIN, EINTR).
bool would_block();

}  // namespace quorbel::standin
