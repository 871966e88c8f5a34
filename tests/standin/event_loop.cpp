#include "event_loop.hpp"

#include <poll.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <iostream>
#include <list>
#include <memory>
#include <stdexcept>
#include <vector>

#include "console.hpp"
#include "transport.hpp"
#include "watch.hpp"

namespace quorbel::standin {

namespace {

bool would_block() {
  return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR;
}

// A byte stream with an outgoing buffer: what the console and the echo
// service have in common.
class Connection {
 public:
  explicit Connection(Fd socket) : socket_(std::move(socket)) {}
  virtual ~Connection() = default;
  bool ended() const { return ended_ || (closing_ && out_.empty()); }

  void watch(std::vector<Watch>& out) {
    if (ended()) return;
    short events = closing_ || out_.size() > (1u << 20) ? 0 : POLLIN;
    if (!out_.empty()) events |= POLLOUT;
    out.push_back({socket_.get(), events, [this](short revents) { on_event(revents); }});
  }

 protected:
  virtual void received(std::string_view bytes) = 0;
  void reply(std::string_view text) {
    out_.append(text);
    flush();
  }
  void close_after_reply() { closing_ = true; }

 private:
  void on_event(short revents) {
    if (revents & POLLOUT) flush();
    if (!(revents & (POLLIN | POLLHUP | POLLERR)) || closing_) return;
    char buffer[65536];
    const ssize_t n = recv(socket_.get(), buffer, sizeof buffer, 0);
    if (n < 0 && would_block()) return;
    if (n <= 0) {
      closing_ = true;
      return;
    }
    received(std::string_view(buffer, static_cast<std::size_t>(n)));
  }
  void flush() {
    while (!out_.empty()) {
      const ssize_t n = send(socket_.get(), out_.data(), out_.size(), MSG_NOSIGNAL);
      if (n < 0) {
        if (!would_block()) ended_ = true;
        return;
      }
      out_.erase(0, static_cast<std::size_t>(n));
    }
  }

  Fd socket_;
  std::string out_;
  bool closing_ = false;
  bool ended_ = false;
};

class EchoConnection : public Connection {
 public:
  using Connection::Connection;

 private:
  void received(std::string_view bytes) override { reply(bytes); }
};

class ConsoleConnection : public Connection {
 public:
  ConsoleConnection(Fd socket, const std::string& avd, bool& kill)
      : Connection(std::move(socket)), avd_(avd), kill_(kill) {
    reply(console_greeting());
  }

 private:
  void received(std::string_view bytes) override {
    input_.append(bytes);
    while (auto line = take_line(input_)) {
      const ConsoleReply answer = console_answer(*line, avd_);
      reply(answer.text);
      if (answer.action == ConsoleAction::KILL) kill_ = true;
      if (answer.action != ConsoleAction::STAY) {
        close_after_reply();
        return;
      }
    }
  }

  std::string input_;
  const std::string& avd_;
  bool& kill_;
};

Fd end_signals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGHUP);
  Fd fd(signalfd(-1, &set, SFD_NONBLOCK | SFD_CLOEXEC));
  if (!fd) throw std::runtime_error(std::string("signalfd: ") + std::strerror(errno));
  return fd;
}

template <typename T>
void drop_ended(std::list<std::unique_ptr<T>>& items) {
  items.remove_if([](const auto& item) { return item->ended(); });
}

}  // namespace

void serve(const Options& options, Listeners listeners) {
  DeviceContext device(options, local_port(listeners.echo));
  const Fd signals = end_signals();
  std::list<std::unique_ptr<Transport>> transports;
  std::list<std::unique_ptr<Connection>> connections;
  bool stop = false;
  bool killed = false;

  const auto on_accept = [](const Fd& listener, auto make) {
    return [&listener, make](short) {
      for (Fd connection = accept_from(listener); connection; connection = accept_from(listener)) {
        make(std::move(connection));
      }
    };
  };

  std::vector<Watch> watches;
  std::vector<pollfd> polled;
  while (!stop && !killed) {
    watches.clear();
    watches.push_back({signals.get(), POLLIN, [&](short) { stop = true; }});
    watches.push_back({listeners.ports.transport.get(), POLLIN,
                       on_accept(listeners.ports.transport, [&](Fd socket) {
                         transports.push_back(
                             std::make_unique<Transport>(std::move(socket), device));
                       })});
    watches.push_back(
        {listeners.ports.console.get(), POLLIN, on_accept(listeners.ports.console, [&](Fd socket) {
           connections.push_back(
               std::make_unique<ConsoleConnection>(std::move(socket), options.avd, killed));
         })});
    watches.push_back({listeners.echo.get(), POLLIN, on_accept(listeners.echo, [&](Fd socket) {
                         connections.push_back(std::make_unique<EchoConnection>(std::move(socket)));
                       })});
    for (const auto& transport : transports) transport->watches(watches);
    for (const auto& connection : connections) connection->watch(watches);

    polled.clear();
    for (const auto& watch : watches) polled.push_back({watch.fd, watch.events, 0});
    if (poll(polled.data(), polled.size(), -1) < 0) {
      if (errno == EINTR) continue;
      throw std::runtime_error(std::string("poll: ") + std::strerror(errno));
    }
    // Ended items stay alive until every handler of this round has run, so no
    // handler meets a destroyed object.
    for (std::size_t i = 0; i < polled.size(); ++i) {
      if (polled[i].revents != 0) watches[i].handle(polled[i].revents);
    }
    drop_ended(transports);
    drop_ended(connections);
  }
  std::cerr << "quorbel-standin: " << (killed ? "killed from the console" : "ended by a signal")
            << std::endl;
}

}  // namespace quorbel::standin
