#include "service/http/server.hpp"

#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <chrono>
#include <future>
#include <new>
#include <optional>
#include <thread>
#include <utility>  // Boost 1.74's Asio uses std::exchange without including it
#include <vector>

#include "service/base/console.hpp"
#include "service/base/resource_limits.hpp"
#include "service/http/connection_memory.hpp"
#include "service/http/deadline_sweep.hpp"
#include "service/http/listen_socket.hpp"
#include "service/http/loop_mailbox.hpp"
#include "service/http/own_account.hpp"
#include "service/http/owner_look_ups.hpp"
#include "service/http/session.hpp"

namespace quorbel {

namespace net = boost::asio;
using tcp = net::ip::tcp;

namespace {

// The loops, one for each core this process may run on.
unsigned loop_count() {
  cpu_set_t cores;
  if (sched_getaffinity(0, sizeof cores, &cores) != 0) return 1;
  return static_cast<unsigned>(std::max(1, CPU_COUNT(&cores)));
}

// After the system refused a connection's descriptor, how long accepting
// rests before it tries again.
constexpr auto ACCEPT_REST = std::chrono::milliseconds(100);

// One loop: run by one thread alone, so Asio needs no locks for it.
struct Loop {
  // Outlives all the rest: the connections that the context still holds at
  // its end lie in it.
  ConnectionMemory memory;
  net::io_context context{1};
  net::executor_work_guard<net::io_context::executor_type> busy = net::make_work_guard(context);
  DeadlineSweep sweep{context};
  // Goes before the sweep and the context: what it still holds may end
  // connections, which leave the sweep and close their sockets.
  LoopMailbox mailbox{context};
  std::thread thread;
};

// Runs the loop until it is stopped. Each connection catches its own
// failures; one that still leaves the loop is told to the owner, which ends
// the agent in its ordinary way, and the loop goes on serving until then.
void run_loop(net::io_context& context, const FrameHooks& hooks) {
  for (;;) {
    try {
      if (hooks.in_loop) net::post(context, hooks.in_loop);
      context.run();
      return;
    } catch (...) {
      if (hooks.on_loop_failure) hooks.on_loop_failure();
    }
  }
}

}  // namespace

struct HttpServer::Parts {
  Parts(std::span<const Endpoint> endpoints, const ToolPaths& tools, FrameHooks hooks,
        FrameLimits limits)
      : state(endpoints, tools, std::move(hooks), limits),
        source(state.hooks.owner_source.value_or(owner_source())),
        owners(source, state.hooks.tcp_tables, state.hooks.before_owner_look_up),
        loops(make_loops()) {}

  static std::vector<std::unique_ptr<Loop>> make_loops() {
    std::vector<std::unique_ptr<Loop>> made;
    for (unsigned i = 0; i < loop_count(); ++i) made.push_back(std::make_unique<Loop>());
    return made;
  }

  // Accepts on the first loop; each connection then lives on the next loop
  // in turn.
  void accept() {
    Loop& target = *loops[next_loop];
    next_loop = (next_loop + 1) % loops.size();
    acceptor->async_accept(
        target.context.get_executor(),
        [this, &target](boost::system::error_code error, Session::Socket socket) {
          accepted(error, std::move(socket), target);
        });
  }

  void accepted(boost::system::error_code error, Session::Socket socket, Loop& target) {
    if (error == net::error::operation_aborted || !acceptor->is_open()) return;
    if (error) {
      // Out of descriptors or memory: rest a little rather than spin.
      if (error == net::error::no_descriptors || error == net::error::no_buffer_space ||
          error == net::error::no_memory || error.value() == ENFILE) {
        rest->expires_after(ACCEPT_REST);
        rest->async_wait([this](boost::system::error_code waited) {
          if (!waited && acceptor->is_open()) accept();
        });
        return;
      }
      return accept();
    }
    // Every new connection is a stranger until its account is known: it
    // takes the place of the oldest stranger when their budget is full, and
    // of the oldest stranger too when all connections are taken; when they
    // are all served ones, it is closed at once, not left waiting.
    if (state.open_connections.load() >= connection_limit && state.strangers.count() == 0) {
      boost::system::error_code ignored;
      socket.close(ignored);
    } else {
      // Out of memory for the connection's session: the connection closes,
      // and accepting goes on.
      try {
        auto executor = socket.get_executor();
        auto session = std::allocate_shared<Session>(ConnectionAllocator<Session>(target.memory),
                                                     std::move(socket), state, target.memory);
        auto evicted = state.strangers.enter(session);
        if (!evicted && state.open_connections.load() > connection_limit) {
          evicted = state.strangers.take_oldest();
        }
        if (evicted) evicted->evict();
        // The start's operation lies in the connection memory too: in
        // glibc's heap it would stay among the states that Asio keeps of
        // every socket, and hold pages that a crowd's going frees.
        net::post(executor, in_memory_of(ConnectionAllocator<void>(target.memory),
                                         [session = std::move(session), &target, this] {
                                           session->start(owners, target.sweep, target.mailbox);
                                         }));
      } catch (const std::bad_alloc&) {
      }
    }
    accept();
  }

  // Closes the listening socket on its own loop, and returns once it is closed.
  void close_acceptor() {
    std::promise<void> closed;
    net::post(acceptor->get_executor(), [this, &closed] {
      boost::system::error_code ignored;
      acceptor->close(ignored);
      rest->cancel();
      closed.set_value();
    });
    closed.get_future().wait();
  }

  // Stops every loop and waits for its thread.
  void stop_loops() {
    for (auto& loop : loops) {
      loop->busy.reset();
      loop->context.stop();
      if (loop->thread.joinable()) loop->thread.join();
    }
  }

  // Torn down in this order, whatever the order of the members: the loops
  // stop; the listening socket and the accept timer go, as they live on the
  // first loop; then the loops go, and with them every connection, which
  // uses `state` until then.
  ~Parts() {
    owners.stop();
    stop_loops();
    rest.reset();
    acceptor.reset();
    loops.clear();
  }

  FrameState state;
  const OwnerSource source;
  // Goes after the loops: what it still holds are connections.
  OwnerLookUps owners;
  std::vector<std::unique_ptr<Loop>> loops;
  std::optional<tcp::acceptor> acceptor{std::in_place, loops.front()->context};
  // Accepting rests on it after the system refused a connection.
  std::optional<net::steady_timer> rest{std::in_place, loops.front()->context};
  std::size_t next_loop = 0;
  unsigned connection_limit = 0;
  bool serving = false;
};

HttpServer::HttpServer(std::span<const Endpoint> endpoints, const ToolPaths& tools,
                       FrameHooks hooks, FrameLimits limits)
    : parts_(std::make_unique<Parts>(endpoints, tools, std::move(hooks), limits)) {}

HttpServer::~HttpServer() {
  stop();
}

bool HttpServer::start(int listen_fd, std::string& error) {
  auto& parts = *parts_;
  for (const auto& line : account_notes(parts.state.account, parts.source)) complain(line);
  parts.connection_limit = connection_limit(open_file_limit());
  parts.state.strangers.set_budget(std::max<std::size_t>(
      1, std::min<std::size_t>(config::STRANGER_CONNECTIONS, parts.connection_limit / 4)));
  boost::system::error_code failed;
  parts.acceptor->assign(tcp::v4(), listen_fd, failed);
  if (failed) {
    close(listen_fd);
    error = "Cannot serve on " + listen_address_text() + ": " + failed.message();
    return false;
  }
  parts.accept();
  for (auto& loop : parts.loops) {
    loop->thread = std::thread(
        [&context = loop->context, &hooks = parts.state.hooks] { run_loop(context, hooks); });
  }
  parts.serving = true;
  return true;
}

void HttpServer::stop() {
  if (!parts_ || !parts_->serving) return;
  auto& parts = *parts_;
  parts.serving = false;
  parts.state.own_workers.stop_and_wait();
  parts.state.workers.stop_and_wait();
  parts.state.deferred.stop_and_wait();
  parts.close_acceptor();
  parts.owners.stop();
  parts.stop_loops();
  parts_.reset();
}

}  // namespace quorbel
