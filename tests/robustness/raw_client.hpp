// Raw HTTP over a socket to the running agent, for requests no HTTP client
// would send, and figures about the agent process read from /proc.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <map>
#include <string>
#include <string_view>

namespace quorbel::testing {

using namespace std::chrono_literals;

struct RawReply {
  int status = 0;                              // 0: the agent closed before a whole reply
  std::map<std::string, std::string> headers;  // names in lower case
  std::string body;
};

// One connection to 127.0.0.1:8004. Every wait on it is bounded: a read or
// write that stalls for `patience` counts as the agent not answering.
class RawClient {
 public:
  explicit RawClient(std::chrono::milliseconds patience = 10s);
  // Over `fd`, a socket made elsewhere (by another account), connected here.
  explicit RawClient(int fd, std::chrono::milliseconds patience = 10s);
  ~RawClient();
  RawClient(const RawClient&) = delete;
  RawClient& operator=(const RawClient&) = delete;

  // Writes all of `bytes`, in pieces, until the agent starts answering or
  // closes; returns how many bytes went out.
  std::size_t send(std::string_view bytes);
  // Writes `total` bytes: `head`, then `filler` over and over, the same way.
  std::size_t send_repeated(std::string_view head, std::string_view filler, std::size_t total);
  // Tells the agent nothing more comes (the reading side stays open).
  void finish_sending();
  // The next reply on the connection, read by its Content-Length.
  RawReply read_reply();
  // The status and headers of the next reply, without its body: for a reply
  // that has none whatever its Content-Length says (one to HEAD).
  RawReply read_head();
  // True once the agent has closed the connection; false when it stays open
  // for `patience` or sends more bytes.
  bool closed_by_agent();
  // Closes with a FIN, or with a reset when `abort` is true.
  void hang_up(bool abort = false);

 private:
  bool wait_for(short events);
  bool fill();  // reads what the agent sent next into pending_
  int fd_;
  std::chrono::milliseconds patience_;
  std::string pending_;  // bytes read past the last reply
};

// An HTTP/1.1 request: `start` is the method and the path, each of `headers`
// ends with CRLF; the Host header comes first.
std::string http_request(std::string_view start, std::string_view headers = {},
                         std::string_view body = {});
std::string get_request(std::string_view path);

// The agent process's resident memory in KiB (VmRSS).
long resident_kib(pid_t pid);
// The agent process's open descriptors.
int open_descriptors(pid_t pid);
// The agent's open descriptors once the count has held still for half a
// second: the socket of a connection that just ended is closed a moment later.
int settled_descriptors(pid_t pid);
// The agent process's child processes.
int child_processes(pid_t pid);

}  // namespace quorbel::testing
