// The probe's crowded ping: /ping/ over one keep-alive connection, timed,
// while a child of the probe, as an account of its own, holds silent
// connections and opens connections from dual-stack sockets (AF_INET6 to
// ::ffff:127.0.0.1) at a fixed rate. Both are bounded in count and in time.
#include <arpa/inet.h>
#include <fcntl.h>
#include <grp.h>
#include <netinet/in.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <sys/epoll.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <exception>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include "crowd.hpp"
#include "crowd_io.hpp"

namespace quorbel::bench {

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// How long a dual-stack connection lives at most, and the gap between pings.
constexpr auto MAPPED_LIFE = 1s;
constexpr auto PING_GAP = 1ms;
// The longest the child waits for the word to start, and the parent for the
// child's words.
constexpr auto WORD_WAIT = 60s;
// Descriptors the child keeps for itself beyond its connections.
constexpr unsigned long SPARE_DESCRIPTORS = 32;

// Raises the soft open-file limit as far as the hard one; returns it.
rlim_t raise_soft_limit() {
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0) fail_errno("getrlimit");
  if (limit.rlim_cur < limit.rlim_max) {
    limit.rlim_cur = limit.rlim_max;
    if (setrlimit(RLIMIT_NOFILE, &limit) != 0) fail_errno("setrlimit");
  }
  return limit.rlim_cur;
}

// Becomes the account `uid`, with its group and no supplementary groups,
// unless this process runs as it already.
void become(uid_t uid) {
  if (uid == geteuid()) return;
  const passwd* entry = getpwuid(uid);
  const gid_t gid = entry != nullptr ? entry->pw_gid : static_cast<gid_t>(uid);
  if (setgroups(0, nullptr) != 0) fail_errno("setgroups");
  if (setgid(gid) != 0) fail_errno("setgid");
  if (setuid(uid) != 0) fail_errno("setuid");
  if (getuid() != uid || geteuid() != uid) fail("could not become uid " + std::to_string(uid));
}

void write_line(int fd, const std::string& line) {
  const std::string bytes = line + '\n';
  for (std::size_t sent = 0; sent < bytes.size();) {
    const ssize_t n = write(fd, bytes.data() + sent, bytes.size() - sent);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;  // the other side has gone
    sent += static_cast<std::size_t>(n);
  }
}

// One line from `fd`, without its line feed, within `limit`.
std::string read_line(int fd, std::chrono::milliseconds limit) {
  const auto deadline = Clock::now() + limit;
  std::string line;
  for (;;) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) fail("the load did not answer in time");
    pollfd waiting{fd, POLLIN, 0};
    if (poll(&waiting, 1, static_cast<int>(left)) < 0) {
      if (errno == EINTR) continue;
      fail_errno("poll");
    }
    char c = 0;
    const ssize_t n = read(fd, &c, 1);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n <= 0) fail("the load ended without a word");
    if (c == '\n') return line;
    line += c;
  }
}

// A connection to 127.0.0.1:PORT that sends nothing; none when it cannot be made.
Fd silent_connection(unsigned short port) {
  Fd fd(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (fd.get() < 0) return fd;
  timeval limit{5, 0};  // a connect that waits for room in the backlog
  setsockopt(fd.get(), SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    fd.close();
  }
  return fd;
}

// Connections the server closed (or wrote to) by now, of `held`.
unsigned long closed_by_server(const std::vector<Fd>& held) {
  std::vector<pollfd> all;
  all.reserve(held.size());
  for (const auto& fd : held) all.push_back({fd.get(), POLLIN | POLLRDHUP, 0});
  if (!all.empty() && poll(all.data(), all.size(), 0) < 0) fail_errno("poll");
  return static_cast<unsigned long>(
      std::count_if(all.begin(), all.end(), [](const pollfd& p) { return p.revents != 0; }));
}

// Opens RATE dual-stack connections a second, each sending one GET of /ping/
// that asks to close; each is closed when the server ends it, or after
// MAPPED_LIFE. What became of them is counted by the reply's status.
class MappedLoad {
 public:
  MappedLoad(unsigned short port, unsigned long rate)
      : rate_(rate),
        slots_(rate + rate / 4 + 8),
        epoll_(epoll_create1(EPOLL_CLOEXEC)),
        request_("GET /ping/ HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                 "\r\nConnection: close\r\n\r\n") {
    if (epoll_.get() < 0) fail_errno("epoll_create1");
    address_.sin6_family = AF_INET6;
    address_.sin6_port = htons(port);
    if (inet_pton(AF_INET6, "::ffff:127.0.0.1", &address_.sin6_addr) != 1) fail("inet_pton");
  }

  // Descriptors it holds at most.
  static unsigned long descriptors(unsigned long rate) { return rate + rate / 4 + 8 + 1; }

  void run(unsigned long seconds) {
    const auto start = Clock::now();
    const auto end = start + std::chrono::seconds(seconds);
    const unsigned long total = rate_ * seconds;
    const auto due = [&](unsigned long i) {
      return start + std::chrono::nanoseconds(i * 1'000'000'000ULL / rate_);
    };
    epoll_event events[256];
    for (;;) {
      auto now = Clock::now();
      while (next_ < total && now < end && due(next_) <= now) open(next_++, now);
      expire(now);
      if (now >= end && (live_ == 0 || now >= end + MAPPED_LIFE)) break;
      const auto wake = next_ < total && now < end ? std::min(due(next_), end) : end + MAPPED_LIFE;
      const auto wait_ms = std::chrono::ceil<std::chrono::milliseconds>(wake - now).count();
      const int n = epoll_wait(epoll_.get(), events, 256,
                               static_cast<int>(std::clamp<long long>(wait_ms, 0, 10)));
      if (n < 0 && errno != EINTR) fail_errno("epoll_wait");
      for (int i = 0; i < n; ++i) handle(events[i].data.u64, events[i].events);
    }
    for (auto& slot : slots_) {
      if (slot.fd.get() >= 0) finish(slot);
    }
    seconds_ = std::chrono::duration<double>(std::min(Clock::now(), end) - start).count();
    missed_ = total - next_;
  }

  std::string words() const {
    char text[300];
    std::snprintf(text, sizeof text,
                  "mapped_tried=%lu mapped_missed=%lu mapped_per_s=%.0f mapped_ok=%lu "
                  "mapped_refused=%lu mapped_other=%lu mapped_unanswered=%lu mapped_failed=%lu",
                  next_, missed_, seconds_ > 0 ? static_cast<double>(next_) / seconds_ : 0.0, ok_,
                  refused_, other_, unanswered_, failed_);
    return text;
  }

 private:
  struct Slot {
    Fd fd;
    unsigned long seq = 0;
    Clock::time_point opened;
    bool sent = false;
    char head[12] = {};  // "HTTP/1.1 200"
    std::size_t head_size = 0;
  };

  void open(unsigned long seq, Clock::time_point now) {
    Slot& slot = slots_[seq % slots_.size()];
    if (slot.fd.get() >= 0) finish(slot);  // outlived its time: counted as it stands
    Fd fd(socket(AF_INET6, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    if (fd.get() < 0 ||
        (connect(fd.get(), reinterpret_cast<const sockaddr*>(&address_), sizeof address_) != 0 &&
         errno != EINPROGRESS)) {
      ++failed_;
      return;
    }
    epoll_event event{};
    event.events = EPOLLIN | EPOLLOUT | EPOLLRDHUP | EPOLLET;
    event.data.u64 = seq;
    if (epoll_ctl(epoll_.get(), EPOLL_CTL_ADD, fd.get(), &event) != 0) fail_errno("epoll_ctl");
    slot.fd = std::move(fd);
    slot.seq = seq;
    slot.opened = now;
    slot.sent = false;
    slot.head_size = 0;
    ++live_;
  }

  void handle(unsigned long seq, unsigned events) {
    Slot& slot = slots_[seq % slots_.size()];
    if (slot.fd.get() < 0 || slot.seq != seq) return;
    if ((events & EPOLLOUT) != 0 && !slot.sent && (events & (EPOLLERR | EPOLLHUP)) == 0) {
      if (send(slot.fd.get(), request_.data(), request_.size(), MSG_NOSIGNAL | MSG_DONTWAIT) !=
          static_cast<ssize_t>(request_.size())) {
        return finish(slot);
      }
      slot.sent = true;
    }
    if ((events & (EPOLLIN | EPOLLRDHUP | EPOLLHUP | EPOLLERR)) == 0) return;
    char chunk[4096];
    for (;;) {
      const ssize_t n = recv(slot.fd.get(), chunk, sizeof chunk, MSG_DONTWAIT);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && errno == EAGAIN) return;
      if (n <= 0) return finish(slot);
      const std::size_t take =
          std::min(sizeof slot.head - slot.head_size, static_cast<std::size_t>(n));
      std::memcpy(slot.head + slot.head_size, chunk, take);
      slot.head_size += take;
    }
  }

  // Closes the connections that have had their time, oldest first.
  void expire(Clock::time_point now) {
    for (; oldest_ < next_; ++oldest_) {
      Slot& slot = slots_[oldest_ % slots_.size()];
      if (slot.fd.get() < 0 || slot.seq != oldest_) continue;
      if (now - slot.opened < MAPPED_LIFE) return;
      finish(slot);
    }
  }

  void finish(Slot& slot) {
    int status = 0;
    if (slot.head_size == sizeof slot.head && std::memcmp(slot.head, "HTTP/1.", 7) == 0) {
      status = (slot.head[9] - '0') * 100 + (slot.head[10] - '0') * 10 + (slot.head[11] - '0');
    }
    if (status == 200) {
      ++ok_;
    } else if (status == 403) {
      ++refused_;
    } else if (status != 0) {
      ++other_;
    } else if (!slot.sent) {
      ++failed_;  // never connected
    } else {
      ++unanswered_;  // closed, reset or out of time without a reply
    }
    slot.fd.close();
    --live_;
  }

  unsigned long rate_;
  std::vector<Slot> slots_;
  Fd epoll_;
  std::string request_;
  sockaddr_in6 address_{};
  unsigned long next_ = 0, oldest_ = 0, live_ = 0, missed_ = 0;
  unsigned long ok_ = 0, refused_ = 0, other_ = 0, unanswered_ = 0, failed_ = 0;
  double seconds_ = 0;
};

// The child: becomes UID, holds its silent connections, says how many, waits
// for the word, runs the dual-stack load and says what became of it all.
[[noreturn]] void load(int to_parent, int from_parent, pid_t parent, unsigned short port, uid_t uid,
                       unsigned long silent, unsigned long rate, unsigned long seconds) {
  int code = 0;
  std::string line;
  try {
    raise_soft_limit();
    become(uid);
    // Ends with the probe, also when the probe is killed.
    if (prctl(PR_SET_PDEATHSIG, SIGKILL) != 0) fail_errno("prctl");
    if (getppid() != parent) _exit(1);
    const rlim_t limit = raise_soft_limit();
    const unsigned long spare = MappedLoad::descriptors(rate) + SPARE_DESCRIPTORS;
    const unsigned long room = limit > spare ? static_cast<unsigned long>(limit) - spare : 0;
    const unsigned long wanted = std::min(silent, room);
    std::vector<Fd> held;
    held.reserve(wanted);
    for (unsigned long i = 0; i < wanted; ++i) {
      Fd fd = silent_connection(port);
      if (fd.get() < 0) break;
      held.push_back(std::move(fd));
    }
    write_line(to_parent, "silent_held=" + std::to_string(held.size()));
    if (read_line(from_parent, WORD_WAIT) != "go") fail("no word to start");
    MappedLoad mapped(port, rate);
    mapped.run(seconds);
    line = "uid=" + std::to_string(getuid()) + " silent=" + std::to_string(silent) +
           " silent_held=" + std::to_string(held.size()) +
           " silent_closed=" + std::to_string(closed_by_server(held)) + ' ' + mapped.words();
  } catch (const std::exception& failure) {
    line = std::string("!") + failure.what();
    code = 1;
  }
  write_line(to_parent, line);
  _exit(code);
}

// The child, killed and reaped when the probe leaves early.
class Child {
 public:
  explicit Child(pid_t pid) : pid_(pid) {}
  ~Child() {
    if (pid_ <= 0) return;
    kill(pid_, SIGKILL);
    while (waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
    }
  }
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  // Waits for its end; false when it failed.
  bool wait() {
    int status = 0;
    while (waitpid(pid_, &status, 0) < 0) {
      if (errno != EINTR) fail_errno("waitpid");
    }
    pid_ = 0;
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
  }

 private:
  pid_t pid_;
};

}  // namespace

int crowded_ping(unsigned short port, unsigned long uid, unsigned long silent, unsigned long rate,
                 unsigned long seconds) {
  if (rate == 0 || seconds == 0) fail("RATE and SECONDS must be at least 1");
  int up[2], down[2];
  if (pipe2(up, O_CLOEXEC) != 0 || pipe2(down, O_CLOEXEC) != 0) fail_errno("pipe2");
  const pid_t parent = getpid();
  const pid_t pid = fork();
  if (pid < 0) fail_errno("fork");
  if (pid == 0) {
    close(up[0]);
    close(down[1]);
    load(up[1], down[0], parent, port, static_cast<uid_t>(uid), silent, rate, seconds);
  }
  Child child(pid);
  const Fd from_child(up[0]);
  const Fd to_child(down[1]);
  close(up[1]);
  close(down[0]);
  const std::string held = read_line(from_child.get(), WORD_WAIT);
  if (held.rfind('!', 0) == 0) fail("the load failed: " + held.substr(1));

  // The owner's connection, opened while the other connections are held,
  // answers once before the load starts.
  const std::string request =
      "GET /ping/ HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n\r\n";
  Fd owner = connect_to(port);
  std::string pending;
  send_all(owner, request);
  if (read_reply(owner, pending) != 200) fail("the owner's first /ping/ did not answer 200");
  write_line(to_child.get(), "go");
  std::vector<double> samples;
  samples.reserve(seconds * 1000);
  unsigned long failures = 0;
  const auto end = Clock::now() + std::chrono::seconds(seconds);
  while (Clock::now() < end) {
    try {
      if (owner.get() < 0) {
        owner = connect_to(port);
        pending.clear();
      }
      const auto start = Clock::now();
      send_all(owner, request);
      const int status = read_reply(owner, pending);
      const auto took = Clock::now() - start;
      if (status == 200) {
        samples.push_back(std::chrono::duration<double, std::micro>(took).count());
      } else {
        ++failures;
      }
    } catch (const std::exception&) {
      ++failures;  // closed or refused: a new connection next time
      owner.close();
    }
    std::this_thread::sleep_for(PING_GAP);
  }
  const std::string words =
      read_line(from_child.get(),
                std::chrono::duration_cast<std::chrono::milliseconds>(MAPPED_LIFE + WORD_WAIT));
  if (words.rfind('!', 0) == 0) fail("the load failed: " + words.substr(1));
  if (!child.wait()) fail("the load did not end well");
  std::cout << "pings=" << samples.size() << ' ' << percentiles(std::move(samples))
            << " ping_failures=" << failures << ' ' << words << '\n';
  return 0;
}

}  // namespace quorbel::bench
