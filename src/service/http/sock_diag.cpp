/*
 * Builds the netlink requests that ask the kernel about a TCP socket and decodes the datagrams
 * that answer them, doing no socket I/O itself. Both requests start from one zeroed template: the
 * exact look-up fills in the connection's two ends, the probe turns it into a dump. Reading walks
 * a datagram's messages, passes by those with another sequence number and returns the first that
 * says something. Addresses and ports are copied unconverted in both directions, so callers must
 * hold them in the kernel's network byte order.
 */
#include "service/http/sock_diag.hpp"

#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>

namespace quorbel::sock_diag {

namespace {

Request request(std::uint32_t sequence, std::uint16_t flags) {
  Request made{};
  made.header.nlmsg_len = sizeof made;
  made.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
  made.header.nlmsg_flags = flags;
  made.header.nlmsg_seq = sequence;
  made.body.sdiag_family = AF_INET;
  made.body.sdiag_protocol = IPPROTO_TCP;
  made.body.id.idiag_cookie[0] = INET_DIAG_NOCOOKIE;
  made.body.id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;
  return made;
}

Answer failed(int error) {
  Answer answer;
  answer.kind = Answer::FAILED;
  answer.error = error;
  return answer;
}

Answer read_message(nlmsghdr header, std::span<const std::byte> payload) {
  Answer answer;
  switch (header.nlmsg_type) {
    case NLMSG_DONE:
      answer.kind = Answer::DONE;
      return answer;
    case NLMSG_ERROR: {
      nlmsgerr error;
      if (payload.size() < sizeof error) return failed(EBADMSG);
      std::memcpy(&error, payload.data(), sizeof error);
      // Without NLM_F_ACK no acknowledgement (error 0) is sent.
      return failed(error.error < 0 ? -error.error : EPROTO);
    }
    case SOCK_DIAG_BY_FAMILY: {
      inet_diag_msg message;
      if (payload.size() < sizeof message) return failed(EBADMSG);
      std::memcpy(&message, payload.data(), sizeof message);
      // Only the first word of each address is copied below, which is a whole address for IPv4
      // alone.
      if (message.idiag_family != AF_INET) return failed(EAFNOSUPPORT);
      answer.kind = Answer::SOCKET;
      answer.facts.ends = {message.id.idiag_src[0], message.id.idiag_sport, message.id.idiag_dst[0],
                           message.id.idiag_dport};
      answer.facts.state = message.idiag_state;
      answer.facts.uid = message.idiag_uid;
      answer.facts.inode = message.idiag_inode;
      return answer;
    }
    default:
      return answer;  // NLMSG_NOOP and the like
  }
}

}  // namespace

Request exact_request(const ConnectionEnds& ends, std::uint32_t sequence) {
  Request made = request(sequence, NLM_F_REQUEST);
  made.body.idiag_states = ~0u;  // an exact look-up finds a socket in any state
  made.body.id.idiag_src[0] = ends.client_address;
  made.body.id.idiag_sport = ends.client_port;
  made.body.id.idiag_dst[0] = ends.agent_address;
  made.body.id.idiag_dport = ends.agent_port;
  return made;
}

Request probe_request(std::uint32_t sequence) {
  Request made = request(sequence, NLM_F_REQUEST | NLM_F_DUMP);
  made.body.idiag_states = 0;
  return made;
}

Answer read_answer(std::span<const std::byte> datagram, std::uint32_t sequence) {
  std::size_t offset = 0;
  // offset never exceeds the datagram's size here, so the unsigned subtraction cannot wrap; an
  // empty datagram skips the loop and gives NONE.
  while (datagram.size() - offset >= NLMSG_HDRLEN) {
    nlmsghdr header;
    // Copied out because a byte span promises no alignment for the struct.
    std::memcpy(&header, datagram.data() + offset, sizeof header);
    if (header.nlmsg_len < NLMSG_HDRLEN || header.nlmsg_len > datagram.size() - offset) {
      break;  // cut short: nothing after it can be read either
    }
    if (header.nlmsg_seq == sequence) {
      const Answer answer = read_message(
          header, datagram.subspan(offset + NLMSG_HDRLEN, header.nlmsg_len - NLMSG_HDRLEN));
      if (answer.kind != Answer::NONE) return answer;
    }
    offset += NLMSG_ALIGN(header.nlmsg_len);
    // The last message may lack its padding: one of 21 bytes that ends the datagram moves offset
    // to 24, and another round would wrap the subtraction.
    if (offset > datagram.size()) break;
  }
  return {};
}

}  // namespace quorbel::sock_diag
