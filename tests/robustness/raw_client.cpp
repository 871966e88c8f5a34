#include "raw_client.hpp"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "agent_fixture.hpp"
#include "files.hpp"
#include "http_head.hpp"

namespace quorbel::testing {

RawClient::RawClient(std::chrono::milliseconds patience)
    : fd_(connect_to_agent()), patience_(patience) {}

RawClient::RawClient(int fd, std::chrono::milliseconds patience)
    : fd_(connect_to_agent(fd)), patience_(patience) {}

RawClient::~RawClient() {
  if (fd_ >= 0) close(fd_);
}

bool RawClient::wait_for(short events) {
  pollfd watched{fd_, events, 0};
  for (;;) {
    const int ready = poll(&watched, 1, static_cast<int>(patience_.count()));
    if (ready > 0) return true;
    if (ready == 0) return false;
    if (errno != EINTR) return false;
  }
}

std::size_t RawClient::send(std::string_view bytes) {
  return send_repeated(bytes, {}, bytes.size());
}

std::size_t RawClient::send_repeated(std::string_view head, std::string_view filler,
                                     std::size_t total) {
  constexpr std::size_t PIECE = 64 * 1024;
  std::string piece;
  std::size_t sent = 0;
  while (sent < total) {
    // Once the agent answers or closes, whatever is still written is lost.
    pollfd watched{fd_, POLLIN | POLLOUT, 0};
    if (poll(&watched, 1, static_cast<int>(patience_.count())) <= 0) break;
    if ((watched.revents & (POLLIN | POLLERR | POLLHUP)) != 0) break;
    piece.clear();
    while (piece.size() < PIECE && sent + piece.size() < total) {
      const std::size_t at = sent + piece.size();
      if (at < head.size()) {
        piece += head.substr(at, PIECE - piece.size());
      } else {
        const std::size_t offset = (at - head.size()) % filler.size();
        piece += filler.substr(offset, PIECE - piece.size());
      }
    }
    piece.resize(std::min(piece.size(), total - sent));
    const ssize_t written = ::send(fd_, piece.data(), piece.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (written < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      break;  // reset or closed by the agent
    }
    sent += static_cast<std::size_t>(written);
  }
  return sent;
}

void RawClient::finish_sending() {
  shutdown(fd_, SHUT_WR);
}

bool RawClient::fill() {
  char buffer[65536];
  if (!wait_for(POLLIN)) return false;
  const ssize_t got = recv(fd_, buffer, sizeof buffer, 0);
  if (got <= 0) return false;
  pending_.append(buffer, static_cast<std::size_t>(got));
  return true;
}

RawReply RawClient::read_head() {
  RawReply reply;
  std::size_t end;
  while ((end = pending_.find("\r\n\r\n")) == std::string::npos) {
    if (!fill()) return reply;
  }
  const auto head = parse_http_head(std::string_view(pending_).substr(0, end));
  if (!head) return reply;
  pending_.erase(0, end + 4);
  reply.status = head->status;
  reply.headers = head->headers;
  return reply;
}

RawReply RawClient::read_reply() {
  RawReply reply = read_head();
  if (reply.status == 0) return RawReply{};
  std::size_t length = 0;
  if (const auto it = reply.headers.find("content-length"); it != reply.headers.end()) {
    length = std::stoul(it->second);  // a number: read_head checked it
  }
  while (pending_.size() < length) {
    if (!fill()) return RawReply{};
  }
  reply.body = pending_.substr(0, length);
  pending_.erase(0, length);
  return reply;
}

bool RawClient::closed_by_agent() {
  if (!pending_.empty() || !wait_for(POLLIN)) return false;
  char byte;
  return recv(fd_, &byte, 1, 0) <= 0;
}

void RawClient::hang_up(bool abort) {
  if (fd_ < 0) return;
  if (abort) {
    const linger at_once{1, 0};
    setsockopt(fd_, SOL_SOCKET, SO_LINGER, &at_once, sizeof at_once);
  }
  close(fd_);
  fd_ = -1;
}

std::string http_request(std::string_view start, std::string_view headers, std::string_view body) {
  std::string text(start);
  text += " HTTP/1.1\r\nHost: 127.0.0.1:8004\r\n";
  text += headers;
  text += "\r\n";
  text += body;
  return text;
}

std::string get_request(std::string_view path) {
  return http_request("GET " + std::string(path));
}

long resident_kib(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
  }
  throw std::runtime_error("no VmRSS for process " + std::to_string(pid));
}

int open_descriptors(pid_t pid) {
  namespace fs = std::filesystem;
  int count = 0;
  for ([[maybe_unused]] const auto& entry :
       fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd")) {
    ++count;
  }
  return count;
}

int settled_descriptors(pid_t pid) {
  int count = open_descriptors(pid);
  for (int same = 0; same < 10; ++same) {
    std::this_thread::sleep_for(50ms);
    const int now = open_descriptors(pid);
    if (now != count) same = -1;
    count = now;
  }
  return count;
}

int child_processes(pid_t pid) {
  namespace fs = std::filesystem;
  int count = 0;
  for (const auto& task : fs::directory_iterator("/proc/" + std::to_string(pid) + "/task")) {
    std::istringstream children(read_file(task.path() / "children"));
    for (pid_t child; children >> child;) ++count;
  }
  return count;
}

}  // namespace quorbel::testing
