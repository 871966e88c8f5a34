// The bytes of a reply, made in this one place for the wire (and for the
// fuzz target, which checks them as they go out): the status line, the Date
// line, the Connection line and the rest, written with one gather write.
#pragma once

#include <array>
#include <boost/asio/buffer.hpp>
#include <string>
#include <string_view>
#include <utility>  // Boost 1.74's Asio uses std::exchange without including it

#include "service/base/reply.hpp"

namespace quorbel {

// How the connection goes on after a reply.
enum class Connection { KEEP, KEEP_HTTP10, CLOSE };

// "Not Found" for 404; "Unknown" for a status the frame never sends.
std::string_view reason_phrase(unsigned status);

// The reply's status line, "HTTP/1.1 200 OK\r\n", in place for the life of
// the process.
std::string_view status_line(unsigned status);

// A reply made once, at start, so that sending it makes nothing: its status
// line and what follows the Date and Connection lines.
struct PreparedReply {
  std::string_view status;
  std::string rest;
};
PreparedReply prepare_once(const Reply& reply);

// The reply a connection is writing. Its pieces stay in place until the next
// reply is made or release() is called.
class OutgoingReply {
 public:
  using Pieces = std::array<boost::asio::const_buffer, 4>;

  // The bytes of `reply`; a HEAD request's reply has no body, but its
  // length is still told.
  const Pieces& make(const Reply& reply, bool head_request, Connection connection);
  // A reply made at start: only the Date and Connection lines are new.
  const Pieces& use(const PreparedReply& prepared, Connection connection);
  // The pieces still to be written.
  const Pieces& pieces() const { return pieces_; }
  // The first `written` bytes went out.
  void skip(std::size_t written);
  // Gives back the memory of a reply that was written.
  void release();

 private:
  const Pieces& assemble(std::string_view status, std::string_view rest, Connection connection);

  std::string rest_;
  std::array<char, 40> date_{};
  Pieces pieces_;
};

}  // namespace quorbel
