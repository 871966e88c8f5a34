// What the probe's crowds share: sockets to 127.0.0.1, whole replies, and
// the agent's numbers from /proc. Each failure throws std::runtime_error.
#pragma once

#include <sys/resource.h>

#include <string>
#include <vector>

#include "tooling/commands/fd.hpp"

namespace quorbel::bench {

[[noreturn]] void fail(const std::string& what);
[[noreturn]] void fail_errno(const std::string& what);  // with errno's text

// Lets this process hold `wanted` descriptors, raising its soft limit.
void allow_open_files(rlim_t wanted);

// A number from /proc/PID/status, by its key ("VmRSS:", "Threads:").
long status_number(long pid, const std::string& key);
long rss_kib(long pid);
long descriptors(long pid);

// A connection to 127.0.0.1:PORT, without Nagle's delay, whose reads and
// writes wait 30 s at most.
Fd connect_to(unsigned short port);
void send_all(const Fd& fd, const std::string& bytes);

// Takes one whole reply, its body by its Content-Length, off the front of
// `pending`; false while it has not all come yet.
bool take_reply(std::string& pending, int& status, std::string& body);

// "p50_us=… p99_us=…" of the samples in µs (nearest rank; 0 when there are none).
std::string percentiles(std::vector<double> samples);

// Reads one reply of a small fixed body. Returns the status.
int read_reply(const Fd& fd, std::string& pending);

}  // namespace quorbel::bench
