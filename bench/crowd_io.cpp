// What the probe's crowds share: sockets to 127.0.0.1, whole replies, and
// the agent's numbers from /proc.
#include "crowd_io.hpp"

#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <stdexcept>

namespace quorbel::bench {

[[noreturn]] void fail(const std::string& what) {
  throw std::runtime_error(what);
}

[[noreturn]] void fail_errno(const std::string& what) {
  fail(what + ": " + std::strerror(errno));
}

void allow_open_files(rlim_t wanted) {
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0) fail_errno("getrlimit");
  if (limit.rlim_cur >= wanted) return;
  if (limit.rlim_max < wanted) {
    fail("the hard open-file limit " + std::to_string(limit.rlim_max) + " is below " +
         std::to_string(wanted));
  }
  limit.rlim_cur = wanted;
  if (setrlimit(RLIMIT_NOFILE, &limit) != 0) fail_errno("setrlimit");
}

long status_number(long pid, const std::string& key) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind(key, 0) == 0) return std::stol(line.substr(key.size()));
  }
  fail("no " + key + " for pid " + std::to_string(pid));
}

long rss_kib(long pid) {
  return status_number(pid, "VmRSS:");
}

long descriptors(long pid) {
  const std::string path = "/proc/" + std::to_string(pid) + "/fd";
  DIR* dir = opendir(path.c_str());
  if (dir == nullptr) fail_errno("cannot read " + path);
  long count = 0;
  while (const dirent* entry = readdir(dir)) count += entry->d_name[0] != '.';
  closedir(dir);
  return count;
}

Fd connect_to(unsigned short port) {
  Fd fd(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (fd.get() < 0) fail_errno("socket");
  const int on = 1;
  setsockopt(fd.get(), IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  timeval limit{30, 0};
  setsockopt(fd.get(), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  setsockopt(fd.get(), SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    fail_errno("connect");
  }
  return fd;
}

void send_all(const Fd& fd, const std::string& bytes) {
  for (std::size_t sent = 0; sent < bytes.size();) {
    const ssize_t n = send(fd.get(), bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (n < 0) fail_errno("send");
    sent += static_cast<std::size_t>(n);
  }
}

bool take_reply(std::string& pending, int& status, std::string& body) {
  const std::size_t end = pending.find("\r\n\r\n");
  if (end == std::string::npos) return false;
  const std::string head = pending.substr(0, end);
  std::size_t length = 0;
  for (std::size_t at = 0; at < head.size();) {
    const std::size_t eol = std::min(head.find("\r\n", at), head.size());
    std::string line = head.substr(at, eol - at);
    std::transform(line.begin(), line.end(), line.begin(), ::tolower);
    if (line.rfind("content-length:", 0) == 0) length = std::stoul(line.substr(15));
    at = eol + 2;
  }
  if (pending.size() < end + 4 + length) return false;
  status = head.size() > 12 ? std::stoi(head.substr(9, 3)) : 0;
  body = pending.substr(end + 4, length);
  pending.erase(0, end + 4 + length);
  return true;
}

std::string percentiles(std::vector<double> samples) {
  if (samples.empty()) return "p50_us=0 p99_us=0";
  std::sort(samples.begin(), samples.end());
  const auto rank = [&](double p) {
    const auto index = static_cast<std::size_t>(std::ceil(p * samples.size())) - 1;
    return samples[std::min(index, samples.size() - 1)];
  };
  char text[80];
  std::snprintf(text, sizeof text, "p50_us=%.0f p99_us=%.0f", rank(0.5), rank(0.99));
  return text;
}

int read_reply(const Fd& fd, std::string& pending) {
  int status = 0;
  std::string body;
  char chunk[4096];
  while (!take_reply(pending, status, body)) {
    const ssize_t n = recv(fd.get(), chunk, sizeof chunk, 0);
    if (n <= 0) fail("the agent closed the connection or did not answer");
    pending.append(chunk, static_cast<std::size_t>(n));
  }
  return status;
}

}  // namespace quorbel::bench
