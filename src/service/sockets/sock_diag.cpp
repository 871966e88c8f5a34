#include "service/sockets/sock_diag.hpp"

#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>

namespace quorbel::sock_diag {

namespace {

Request request(int family, std::uint32_t sequence,
                std::uint16_t flags = NLM_F_REQUEST | NLM_F_DUMP) {
  Request made{};
  made.header.nlmsg_len = sizeof made;
  made.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
  made.header.nlmsg_flags = flags;
  made.header.nlmsg_seq = sequence;
  made.body.sdiag_family = static_cast<std::uint8_t>(family);
  made.body.sdiag_protocol = IPPROTO_TCP;
  made.body.id.idiag_cookie[0] = INET_DIAG_NOCOOKIE;
  made.body.id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;
  return made;
}

Answer failed(int error) {
  return {Answer::FAILED, error};
}

// The IPv4 address that an address of the message's family stands for: an
// IPv4 one as it is, an IPv6 one when it is IPv4-mapped (::ffff:a.b.c.d).
bool ipv4_of(std::uint8_t family, const __be32 (&words)[4], std::uint32_t& address) {
  if (family == AF_INET) {
    address = words[0];
    return true;
  }
  if (family != AF_INET6 || words[0] != 0 || words[1] != 0 || words[2] != htonl(0xFFFF)) {
    return false;
  }
  address = words[3];
  return true;
}

// One socket of the dump; false when the message cannot be read.
bool read_socket(std::span<const std::byte> payload, std::vector<SocketFacts>& found) {
  inet_diag_msg message;
  if (payload.size() < sizeof message) return false;
  std::memcpy(&message, payload.data(), sizeof message);
  SocketFacts facts;
  if (!ipv4_of(message.idiag_family, message.id.idiag_src, facts.ends.client_address) ||
      !ipv4_of(message.idiag_family, message.id.idiag_dst, facts.ends.agent_address)) {
    return true;  // an IPv6 connection: never one to 127.0.0.1
  }
  facts.ends.client_port = message.id.idiag_sport;
  facts.ends.agent_port = message.id.idiag_dport;
  facts.state = message.idiag_state;
  facts.uid = message.idiag_uid;
  facts.inode = message.idiag_inode;
  found.push_back(facts);
  return true;
}

// Calls `take(type, payload)` for each message numbered `sequence` in the
// datagram, in order, until it returns true. False when the datagram was cut
// short: nothing after that can be read.
template <class Take>
bool each_message(std::span<const std::byte> datagram, std::uint32_t sequence, Take&& take) {
  std::size_t offset = 0;
  while (datagram.size() - offset >= NLMSG_HDRLEN) {
    nlmsghdr header;
    std::memcpy(&header, datagram.data() + offset, sizeof header);
    if (header.nlmsg_len < NLMSG_HDRLEN || header.nlmsg_len > datagram.size() - offset) {
      return false;
    }
    if (header.nlmsg_seq == sequence &&
        take(header.nlmsg_type,
             datagram.subspan(offset + NLMSG_HDRLEN, header.nlmsg_len - NLMSG_HDRLEN))) {
      return true;
    }
    offset += NLMSG_ALIGN(header.nlmsg_len);
    if (offset >= datagram.size()) return true;
  }
  return datagram.size() == offset;
}

// The error number of the kernel's error message; EBADMSG when it is too
// short to read.
int kernel_error(std::span<const std::byte> payload) {
  nlmsgerr error;
  if (payload.size() < sizeof error) return EBADMSG;
  std::memcpy(&error, payload.data(), sizeof error);
  // Without NLM_F_ACK no acknowledgement (error 0) is sent.
  return error.error < 0 ? -error.error : EPROTO;
}

}  // namespace

Request exact_request(const ConnectionEnds& ends, unsigned device, std::uint32_t sequence) {
  Request made = request(AF_INET, sequence, NLM_F_REQUEST);
  made.body.idiag_states = ~0u;  // an exact look-up finds a socket in any state
  made.body.id.idiag_src[0] = ends.client_address;
  made.body.id.idiag_sport = ends.client_port;
  made.body.id.idiag_dst[0] = ends.agent_address;
  made.body.id.idiag_dport = ends.agent_port;
  made.body.id.idiag_if = device;
  return made;
}

Request dump_request(int family, std::uint16_t local_port, std::uint16_t remote_port,
                     std::uint32_t states, std::uint32_t sequence) {
  Request made = request(family, sequence);
  made.body.idiag_states = states;
  made.body.id.idiag_sport = local_port;
  made.body.id.idiag_dport = remote_port;
  return made;
}

Request probe_request(std::uint32_t sequence) {
  Request made = request(AF_INET, sequence);
  made.body.idiag_states = 0;
  return made;
}

ExactAnswer read_exact(std::span<const std::byte> datagram, std::uint32_t sequence,
                       std::vector<SocketFacts>& found) {
  ExactAnswer answer;
  each_message(datagram, sequence, [&](std::uint16_t type, std::span<const std::byte> payload) {
    if (type == NLMSG_ERROR) {
      answer = {ExactAnswer::FAILED, kernel_error(payload)};
    } else if (type == SOCK_DIAG_BY_FAMILY) {
      answer = read_socket(payload, found) ? ExactAnswer{ExactAnswer::SOCKET, 0}
                                           : ExactAnswer{ExactAnswer::FAILED, EBADMSG};
    }
    return answer.kind != ExactAnswer::NONE;
  });
  return answer;
}

Answer read_dump(std::span<const std::byte> datagram, std::uint32_t sequence,
                 std::vector<SocketFacts>& found) {
  Answer answer;
  const bool whole =
      each_message(datagram, sequence, [&](std::uint16_t type, std::span<const std::byte> payload) {
        if (type == NLMSG_DONE) {
          answer = {Answer::DONE, 0};
        } else if (type == NLMSG_ERROR) {
          answer = failed(kernel_error(payload));
        } else if (type == SOCK_DIAG_BY_FAMILY && !read_socket(payload, found)) {
          answer = failed(EBADMSG);
        }
        return answer.kind != Answer::MORE;  // NLMSG_NOOP and the like are passed by
      });
  if (!whole && answer.kind == Answer::MORE) return failed(EBADMSG);
  return answer;
}

}  // namespace quorbel::sock_diag
