// The kernel's socket diagnostics over netlink (NETLINK_SOCK_DIAG) for TCP
// over IPv4: the messages asked and the answers read, apart from any socket.
// Asking needs no privilege.
#pragma once

#include <linux/inet_diag.h>
#include <linux/netlink.h>

#include <cstddef>
#include <cstdint>
#include <span>

#include "service/http/peer_facts.hpp"

namespace quorbel::sock_diag {

struct Request {
  nlmsghdr header;
  inet_diag_req_v2 body;
};

// The socket whose local end is the client's address and port and whose
// remote end is the agent's: an exact look-up (no dump), with no cookie to
// match, numbered `sequence`.
Request exact_request(const ConnectionEnds& ends, std::uint32_t sequence);

// A dump of the sockets in no state at all: the kernel answers with the
// dump's end alone where it has TCP diagnostics, with an error where not.
Request probe_request(std::uint32_t sequence);

// What a datagram read from the diagnostics socket says to the request
// numbered `sequence`. Messages of other numbers (answers to earlier requests
// that came late) are passed by.
struct Answer {
  enum Kind {
    NONE,    // nothing for this request in the datagram
    SOCKET,  // one socket: `facts`
    DONE,    // the end of a dump
    FAILED,  // the kernel's error `error` (ENOENT: no such socket), or a
             // message too short to read (EBADMSG)
  } kind = NONE;
  SocketFacts facts;
  int error = 0;
};
Answer read_answer(std::span<const std::byte> datagram, std::uint32_t sequence);

}  // namespace quorbel::sock_diag
