// The probe's flood: many command requests at once, answered or not, while
// the agent's thread count is sampled.
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "crowd.hpp"
#include "crowd_io.hpp"

namespace quorbel::bench {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

int flood(unsigned short port, long pid, const std::string& path, unsigned long count,
          const std::string& expect, unsigned long seconds) {
  allow_open_files(count + 64);
  const long threads_before = status_number(pid, "Threads:");
  const std::string request =
      "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n\r\n";
  std::vector<Fd> clients;
  clients.reserve(count);
  for (unsigned long i = 0; i < count; ++i) clients.push_back(connect_to(port));
  // Every connection is open before the first request goes, so that the
  // requests come as close together as the machine can send them.
  const auto start = Clock::now();
  for (const auto& client : clients) send_all(client, request);
  std::vector<pollfd> waiting;
  waiting.reserve(count);
  for (const auto& client : clients) waiting.push_back({client.get(), POLLIN, 0});
  std::vector<std::string> pending(count);
  unsigned long answered = 0, wrong = 0, closed = 0, open = count;
  long threads_peak = threads_before;
  auto sampled = start;
  auto last_reply = start;
  const auto deadline = start + std::chrono::seconds(seconds);
  char chunk[4096];
  while (open > 0 && Clock::now() < deadline) {
    if (Clock::now() - sampled >= 2ms) {
      threads_peak = std::max(threads_peak, status_number(pid, "Threads:"));
      sampled = Clock::now();
    }
    if (poll(waiting.data(), waiting.size(), 5) < 0) {
      if (errno == EINTR) continue;
      fail_errno("poll");
    }
    for (std::size_t i = 0; i < waiting.size(); ++i) {
      if (waiting[i].fd < 0 || waiting[i].revents == 0) continue;
      const ssize_t n = recv(waiting[i].fd, chunk, sizeof chunk, MSG_DONTWAIT);
      if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
      if (n > 0) {
        pending[i].append(chunk, static_cast<std::size_t>(n));
        int status = 0;
        std::string body;
        if (!take_reply(pending[i], status, body)) continue;
        (status == 200 && body.find(expect) != std::string::npos ? answered : wrong) += 1;
      } else {
        closed += 1;  // closed or reset with no whole reply
      }
      waiting[i].fd = -1;
      open -= 1;
      last_reply = Clock::now();
    }
  }
  threads_peak = std::max(threads_peak, status_number(pid, "Threads:"));
  std::printf(
      "clients=%lu answered=%lu wrong=%lu closed=%lu unanswered=%lu seconds=%.2f "
      "threads_before=%ld threads_peak=%ld\n",
      count, answered, wrong, closed, open,
      std::chrono::duration<double>(last_reply - start).count(), threads_before, threads_peak);
  return 0;
}

}  // namespace quorbel::bench
