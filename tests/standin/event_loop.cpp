/*
 * Runs all connections on one thread around poll(). Each round collects watches from the signal
 * descriptor, the listeners and the live connections, polls them, calls the handlers of those that
 * are ready and then drops the connections that have ended. Handlers report back through serve()'s
 * own variables: stop, killed and the connections list. A connection accepted in one round is
 * first polled in the next.
 */
#include "event_loop.hpp"

#include <poll.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <iostream>
#include <list>
#include <memory>
#include <stdexcept>
#include <vector>

#include "connection.hpp"
#include "console.hpp"
#include "transport.hpp"
#include "watch.hpp"

namespace quorbel::standin {

namespace {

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
  // The bytes may hold several lines or part of one; input_ keeps an unfinished line for the next
  // call. Lines after kill, quit or exit go unanswered.
  void received(std::string_view bytes) override {
    input_.append(bytes);
    while (auto line = take_line(input_)) {
      const ConsoleReply answer = console_answer(*line, avd_);
      reply(answer.text);
      // The loop looks at this flag only after the round's handlers have run, and reply() has by
      // then tried to send the farewell.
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

// A signalfd reports only signals that are blocked; an unblocked one would take its default action
// and end the process instead.
Fd end_signals() {
  const sigset_t set = end_signal_set();
  Fd fd(signalfd(-1, &set, SFD_NONBLOCK | SFD_CLOEXEC));
  if (!fd) throw std::runtime_error(std::string("signalfd: ") + std::strerror(errno));
  return fd;
}

}  // namespace

sigset_t end_signal_set() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGHUP);
  return set;
}

void serve(const Options& options, Listeners listeners) {
  // Declared before connections, so it is destroyed after the Transports that were made with it.
  DeviceContext device(options, local_port(listeners.echo));
  const Fd signals = end_signals();
  std::list<std::unique_ptr<Connection>> connections;
  bool stop = false;
  bool killed = false;

  // What each listener's connections become.
  struct Service {
    const Fd& listener;
    std::function<std::unique_ptr<Connection>(Fd)> make;
  };
  const Service services[] = {
      {listeners.ports.transport,
       [&](Fd socket) { return std::make_unique<Transport>(std::move(socket), device); }},
      {listeners.ports.console,
       [&](Fd socket) {
         return std::make_unique<ConsoleConnection>(std::move(socket), options.avd, killed);
       }},
      {listeners.echo,
       [](Fd socket) { return std::make_unique<EchoConnection>(std::move(socket)); }},
  };

  std::vector<Watch> watches;
  // polled[i] must stay the entry for watches[i], as the handler is found by index.
  std::vector<pollfd> polled;
  while (!stop && !killed) {
    watches.clear();
    watches.push_back({signals.get(), POLLIN, [&](short) { stop = true; }});
    for (const auto& service : services) {
      watches.push_back({service.listener.get(), POLLIN, [&](short) {
                           // Accepts until no socket comes back, so several waiting peers are
                           // taken in one round. This adds to connections but not to watches, so
                           // the indexes of the running round stay valid.
                           for (Fd socket = accept_from(service.listener); socket;
                                socket = accept_from(service.listener)) {
                             connections.push_back(service.make(std::move(socket)));
                           }
                         }});
    }
    for (const auto& connection : connections) connection->watches(watches);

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
    // watches still holds handlers that point into the connections removed here; the next round
    // clears them before anything is called.
    connections.remove_if([](const auto& connection) { return connection->ended(); });
  }
  std::cerr << "quorbel-standin: " << (killed ? "killed from the console" : "ended by a signal")
            << std::endl;
}

}  // namespace quorbel::standin
