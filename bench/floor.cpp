// The benchmark's floor: what this machine can do at all for /ping/, the
// figure the agent's requests per second are read against. One thread per
// core this process may run on, each with its own epoll loop and its own
// listening socket on 127.0.0.1:PORT (SO_REUSEPORT deals the connections out
// among them). For every request head a connection sends, up to its blank
// line, it writes REPLY_FILE's bytes: the agent's own /ping/ reply, as
// bench/run took it from the agent. It parses nothing else, keeps every
// connection alive, sets no timer and logs nothing: nothing a server could
// leave out is left in.
//
//   quorbel-bench-floor PORT REPLY_FILE
//
// Prints "threads=N" once every socket listens, then serves until a signal
// ends it.
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sched.h>
#include <signal.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

namespace {

[[noreturn]] void die(const std::string& what) {
  std::fprintf(stderr, "quorbel-bench-floor: %s: %s\n", what.c_str(), std::strerror(errno));
  std::exit(1);
}

struct Connection {
  int fd;
  unsigned matched = 0;  // how much of "\r\n\r\n" the bytes so far end with
  std::string unsent;    // replies the socket did not take yet
};

// The number of request heads that end in `bytes`, carrying the match of
// "\r\n\r\n" over from one read to the next.
unsigned count_heads(const char* bytes, std::size_t size, unsigned& matched) {
  static constexpr char END[] = "\r\n\r\n";
  unsigned heads = 0;
  for (std::size_t i = 0; i < size; ++i) {
    if (bytes[i] == END[matched]) {
      if (++matched == 4) {
        ++heads;
        matched = 0;
      }
    } else {
      matched = bytes[i] == '\r' ? 1 : 0;
    }
  }
  return heads;
}

int listen_on(unsigned short port) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) die("socket");
  const int on = 1;
  if (setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0 ||
      setsockopt(fd, SOL_SOCKET, SO_REUSEPORT, &on, sizeof on) != 0) {
    die("setsockopt");
  }
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    die("bind 127.0.0.1:" + std::to_string(port));
  }
  if (listen(fd, SOMAXCONN) != 0) die("listen");
  return fd;
}

class Loop {
 public:
  Loop(int listener, const std::string& reply) : listener_(listener), reply_(reply) {
    epoll_ = epoll_create1(EPOLL_CLOEXEC);
    if (epoll_ < 0) die("epoll_create1");
    epoll_event event{};
    event.events = EPOLLIN;
    event.data.ptr = nullptr;  // the listening socket
    if (epoll_ctl(epoll_, EPOLL_CTL_ADD, listener_, &event) != 0) die("epoll_ctl");
  }

  [[noreturn]] void run() {
    epoll_event events[256];
    for (;;) {
      const int n = epoll_wait(epoll_, events, 256, -1);
      if (n < 0) {
        if (errno == EINTR) continue;
        die("epoll_wait");
      }
      for (int i = 0; i < n; ++i) {
        auto* connection = static_cast<Connection*>(events[i].data.ptr);
        if (connection == nullptr) {
          accept_all();
        } else {
          serve(*connection, events[i].events);
        }
      }
    }
  }

 private:
  void accept_all() {
    for (;;) {
      const int fd = accept4(listener_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
      if (fd < 0) return;  // none left, or out of descriptors: the next wake-up tries again
      const int on = 1;
      setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
      auto* connection = new Connection{fd, 0, {}};
      if (!watch(*connection, EPOLL_CTL_ADD, EPOLLIN)) close_connection(connection);
    }
  }

  bool watch(Connection& connection, int operation, unsigned events) {
    epoll_event event{};
    event.events = events;
    event.data.ptr = &connection;
    return epoll_ctl(epoll_, operation, connection.fd, &event) == 0;
  }

  static void close_connection(Connection* connection) {
    close(connection->fd);  // which also takes it out of the epoll set
    delete connection;
  }

  // Reads what came (level-triggered: once a wake-up), answers each head that
  // ended, and while a reply waits for room watches for room instead of
  // reading on.
  void serve(Connection& connection, unsigned events) {
    if ((events & (EPOLLERR | EPOLLHUP)) != 0) return close_connection(&connection);
    if ((events & EPOLLOUT) != 0) {
      if (!flush(connection)) return close_connection(&connection);
      if (connection.unsent.empty() && !watch(connection, EPOLL_CTL_MOD, EPOLLIN)) {
        return close_connection(&connection);
      }
      return;
    }
    const ssize_t n = read(connection.fd, buffer_, sizeof buffer_);
    if (n == 0) return close_connection(&connection);
    if (n < 0) {
      if (errno == EAGAIN || errno == EINTR) return;
      return close_connection(&connection);
    }
    const unsigned heads = count_heads(buffer_, static_cast<std::size_t>(n), connection.matched);
    if (heads == 0) return;
    if (heads == 1) {
      const ssize_t sent = send(connection.fd, reply_.data(), reply_.size(), MSG_NOSIGNAL);
      if (sent == static_cast<ssize_t>(reply_.size())) return;
      if (sent < 0 && errno != EAGAIN) return close_connection(&connection);
      connection.unsent.assign(reply_, sent < 0 ? 0 : static_cast<std::size_t>(sent));
    } else {
      for (unsigned i = 0; i < heads; ++i) connection.unsent += reply_;
      if (!flush(connection)) return close_connection(&connection);
      if (connection.unsent.empty()) return;
    }
    if (!watch(connection, EPOLL_CTL_MOD, EPOLLOUT)) close_connection(&connection);
  }

  // Sends what it can of the unsent replies; false when the connection failed.
  static bool flush(Connection& connection) {
    while (!connection.unsent.empty()) {
      const ssize_t sent =
          send(connection.fd, connection.unsent.data(), connection.unsent.size(), MSG_NOSIGNAL);
      if (sent < 0) return errno == EAGAIN || errno == EINTR;
      connection.unsent.erase(0, static_cast<std::size_t>(sent));
    }
    return true;
  }

  int listener_;
  int epoll_ = -1;
  const std::string& reply_;
  char buffer_[16384];
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: quorbel-bench-floor PORT REPLY_FILE\n");
    return 2;
  }
  char* end = nullptr;
  const unsigned long port = std::strtoul(argv[1], &end, 10);
  if (*argv[1] == '\0' || *end != '\0' || port == 0 || port > 65535) {
    std::fprintf(stderr, "quorbel-bench-floor: not a port: %s\n", argv[1]);
    return 2;
  }
  std::ifstream file(argv[2], std::ios::binary);
  if (!file) die(std::string("cannot open ") + argv[2]);
  const std::string reply{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
  if (reply.empty()) {
    std::fprintf(stderr, "quorbel-bench-floor: %s is empty\n", argv[2]);
    return 1;
  }
  signal(SIGPIPE, SIG_IGN);

  cpu_set_t cpus;
  if (sched_getaffinity(0, sizeof cpus, &cpus) != 0) die("sched_getaffinity");
  const int count = CPU_COUNT(&cpus) > 0 ? CPU_COUNT(&cpus) : 1;
  // Every socket listens before any loop runs, so that a failure to bind ends
  // the program before it serves at all.
  std::vector<Loop> loops;
  loops.reserve(static_cast<std::size_t>(count));
  for (int i = 0; i < count; ++i)
    loops.emplace_back(listen_on(static_cast<unsigned short>(port)), reply);
  std::printf("threads=%d\n", count);
  std::fflush(stdout);
  for (int i = 1; i < count; ++i) std::thread([&loop = loops[i]] { loop.run(); }).detach();
  loops[0].run();
}
