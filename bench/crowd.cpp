// The probe's crowds: many connections to the agent at once, held idle,
// trickling a request, or hanging up on waiting command requests, while the
// agent's memory and descriptors are read from /proc. Each subcommand prints
// NAME=VALUE words on one line.
#include "crowd.hpp"

#include <dirent.h>
#include <sys/socket.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include "crowd_io.hpp"

namespace quorbel::bench {

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

bool has_children(long pid) {
  const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
  DIR* dir = opendir(tasks.c_str());
  if (dir == nullptr) return false;
  bool any = false;
  while (const dirent* entry = readdir(dir)) {
    if (entry->d_name[0] == '.') continue;
    std::ifstream children(tasks + "/" + entry->d_name + "/children");
    std::string text;
    any = any || (std::getline(children, text) && !text.empty());
  }
  closedir(dir);
  return any;
}

// Waits up to `limit` until the agent runs no command and holds `fds` descriptors.
void settle(long pid, long fds, std::chrono::seconds limit) {
  const auto deadline = Clock::now() + limit;
  while (Clock::now() < deadline && (has_children(pid) || descriptors(pid) > fds)) {
    std::this_thread::sleep_for(20ms);
  }
  std::this_thread::sleep_for(500ms);  // what the last connection freed
}

std::string ping_request(unsigned short port) {
  return "GET /ping/ HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n\r\n";
}

// One /ping/ over `fd`, timed.
double timed_ping(const Fd& fd, const std::string& request, std::string& pending) {
  const auto start = Clock::now();
  send_all(fd, request);
  if (read_reply(fd, pending) != 200) fail("/ping/ did not answer 200");
  return std::chrono::duration<double, std::micro>(Clock::now() - start).count();
}

}  // namespace

int hold(unsigned short port, long pid, unsigned long count, unsigned long pings) {
  allow_open_files(count + 64);
  const long rss_before = rss_kib(pid);
  const long fds_before = descriptors(pid);
  const std::string request = ping_request(port);
  std::vector<Fd> held;
  held.reserve(count);
  std::string pending;
  for (unsigned long i = 0; i < count; ++i) {
    held.push_back(connect_to(port));
    send_all(held.back(), request);
    if (read_reply(held.back(), pending) != 200) fail("a held connection's /ping/ failed");
  }
  std::this_thread::sleep_for(500ms);
  const long rss_held = rss_kib(pid);
  const long fds_held = descriptors(pid);
  const Fd fresh = connect_to(port);
  std::vector<double> samples;
  for (unsigned long i = 0; i < pings; ++i) samples.push_back(timed_ping(fresh, request, pending));
  held.clear();
  settle(pid, fds_before + 1, 30s);  // the fresh connection is still open
  std::cout << "held=" << count << " rss_before=" << rss_before << " rss_held=" << rss_held
            << " fds_before=" << fds_before << " fds_held=" << fds_held
            << " bytes_per_connection=" << (rss_held - rss_before) * 1024 / static_cast<long>(count)
            << ' ' << percentiles(std::move(samples)) << " rss_after=" << rss_kib(pid)
            << " fds_after=" << descriptors(pid) - 1 << '\n';
  return 0;
}

int slow(unsigned short port, unsigned long count, unsigned long seconds) {
  allow_open_files(count + 64);
  std::string trickle = "GET /ping/ HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Slow: ";
  trickle.resize(std::max<std::size_t>(trickle.size(), seconds + 1), 'a');
  std::vector<Fd> clients;
  clients.reserve(count);
  for (unsigned long i = 0; i < count; ++i) clients.push_back(connect_to(port));
  const std::string request = ping_request(port);
  const Fd fresh = connect_to(port);
  std::string pending;
  std::vector<double> samples;
  unsigned long refused = 0;
  const auto start = Clock::now();
  for (unsigned long second = 0; second < seconds; ++second) {
    for (auto& client : clients) {
      if (client.get() >= 0 &&
          send(client.get(), &trickle[second], 1, MSG_NOSIGNAL | MSG_DONTWAIT) != 1) {
        ++refused;  // the agent closed it
        client.close();
      }
    }
    const auto next = start + std::chrono::seconds(second + 1);
    while (Clock::now() < next) {
      samples.push_back(timed_ping(fresh, request, pending));
      std::this_thread::sleep_for(2ms);
    }
  }
  std::cout << "slow=" << count << " seconds=" << seconds << " pings=" << samples.size() << ' '
            << percentiles(std::move(samples)) << " closed_by_agent=" << refused << '\n';
  return 0;
}

int hangups(unsigned short port, long pid, const std::string& path, unsigned long count,
            unsigned long wait_ms) {
  allow_open_files(count + 64);
  const Fd first = connect_to(port);  // the agent's state after one /ping/
  std::string pending;
  timed_ping(first, ping_request(port), pending);
  std::this_thread::sleep_for(500ms);
  const long rss_before = rss_kib(pid);
  const long fds_before = descriptors(pid);
  const std::string request =
      "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n\r\n";
  std::vector<Fd> clients;
  for (unsigned long i = 0; i < count; ++i) {
    clients.push_back(connect_to(port));
    send_all(clients.back(), request);
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(wait_ms));
  const bool waiting = has_children(pid);
  for (auto& client : clients) {
    const linger at_once{1, 0};
    setsockopt(client.get(), SOL_SOCKET, SO_LINGER, &at_once, sizeof at_once);
    client.close();
  }
  settle(pid, fds_before, 60s);
  std::cout << "clients=" << count << " commands_were_running=" << (waiting ? 1 : 0)
            << " rss_before=" << rss_before << " rss_after=" << rss_kib(pid)
            << " fds_before=" << fds_before << " fds_after=" << descriptors(pid) << '\n';
  return 0;
}

}  // namespace quorbel::bench
