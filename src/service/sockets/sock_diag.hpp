// The kernel's socket diagnostics over netlink (NETLINK_SOCK_DIAG) for TCP:
// the messages asked and the answers read, apart from any socket. Asking
// needs no privilege.
#pragma once

#include <linux/inet_diag.h>
#include <linux/netlink.h>

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "service/sockets/peer_facts.hpp"

namespace quorbel::sock_diag {

struct Request {
  nlmsghdr header;
  inet_diag_req_v2 body;
};

// The one socket whose local end is `ends`' client_* and whose remote end is
// its agent_*, numbered `sequence`: the kernel looks it up as it would for a
// packet that came in on the device numbered `device` (0: none), so it finds
// a socket bound to no device, or one bound to that device, whichever comes
// first; an IPv6 socket connected to an IPv4-mapped address is found too.
// Cheap: one look-up in the kernel's hash of connections.
Request exact_request(const ConnectionEnds& ends, unsigned device, std::uint32_t sequence);

// Every TCP socket of `family` (AF_INET, or AF_INET6, whose sockets connected
// to an IPv4 address are found only so) whose local port is `local_port` and
// whose remote port is `remote_port`, in network byte order (0: any), in a
// state of `states` (a mask of 1 << state), numbered `sequence`. The kernel
// walks all its TCP sockets for a dump, but sends only those that match; it
// matches a socket bound to a device as well as one that is not, which its
// exact look-up of one socket does not.
Request dump_request(int family, std::uint16_t local_port, std::uint16_t remote_port,
                     std::uint32_t states, std::uint32_t sequence);

// A dump of the sockets in no state at all: the kernel answers with the
// dump's end alone where it has TCP diagnostics, with an error where not.
Request probe_request(std::uint32_t sequence);

// What a datagram read from the diagnostics socket says to the exact request
// numbered `sequence`: a socket (added to `found`), or the kernel's error
// (ENOENT: no such socket). Messages of other numbers are passed by.
struct ExactAnswer {
  enum Kind {
    NONE,    // nothing for this request in the datagram
    SOCKET,  // one socket, added to `found`
    FAILED,  // the kernel's error `error`, or a message too short to read (EBADMSG)
  } kind = NONE;
  int error = 0;
};
ExactAnswer read_exact(std::span<const std::byte> datagram, std::uint32_t sequence,
                       std::vector<SocketFacts>& found);

// What a datagram read from the diagnostics socket says to the dump numbered
// `sequence`: each socket it holds is added to `found` (an IPv6 socket only
// when both its ends are IPv4-mapped: it is connected to an IPv4 address);
// messages of other numbers (answers to earlier requests) are passed by.
struct Answer {
  enum Kind {
    MORE,    // sockets (or none) and the dump goes on
    DONE,    // the end of the dump
    FAILED,  // the kernel's error `error`, or a message too short to read (EBADMSG)
  } kind = MORE;
  int error = 0;
};
Answer read_dump(std::span<const std::byte> datagram, std::uint32_t sequence,
                 std::vector<SocketFacts>& found);

}  // namespace quorbel::sock_diag
