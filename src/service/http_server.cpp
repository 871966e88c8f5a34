#include "service/http_server.hpp"

#include <microhttpd.h>
#include <poll.h>
#include <sched.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstring>
#include <memory>
#include <string_view>

#include "config.hpp"
#include "service/listen_socket.hpp"
#include "service/local_only.hpp"
#include "service/reply.hpp"
#include "service/resource_limits.hpp"

namespace quorbel {

namespace {

const std::string NOT_FOUND_BODY =
    "Not Found\nThe agent's status page is at " + std::string(STATUS_PAGE_ADDRESS) + "\n";
constexpr std::string_view NOT_ALLOWED_BODY = "Method Not Allowed\n";
constexpr std::string_view FAILED_BODY = "Internal Server Error\n";

MHD_Result queue(MHD_Connection* connection, const Reply& reply, bool preflight = false) {
  MHD_Response* response = MHD_create_response_from_buffer(
      reply.body.size(), const_cast<char*>(reply.body.data()), MHD_RESPMEM_MUST_COPY);
  if (response == nullptr) return MHD_NO;
  bool ok = true;
  auto add = [&](std::string_view name, std::string_view value) {
    ok = ok && MHD_add_response_header(response, std::string(name).c_str(),
                                       std::string(value).c_str()) == MHD_YES;
  };
  if (reply.cross_origin) {
    add(ALLOW_ORIGIN_HEADER, ALLOW_ORIGIN_VALUE);
    add(ALLOW_HEADERS_HEADER, ALLOW_HEADERS_VALUE);
  }
  if (preflight) add(ALLOW_METHODS_HEADER, ALLOW_METHODS_VALUE);
  if (reply.status == MHD_HTTP_METHOD_NOT_ALLOWED) add("Allow", "GET, POST, OPTIONS");
  if (!reply.content_type.empty()) add("Content-Type", reply.content_type);
  for (const auto& header : reply.headers) add(header.name, header.value);
  const MHD_Result queued = ok ? MHD_queue_response(connection, reply.status, response) : MHD_NO;
  MHD_destroy_response(response);
  return queued;
}

Reply plain(unsigned status, std::string_view body) {
  return Reply{status, false, "text/plain; charset=utf-8", std::string(body)};
}

// The path as the client wrote it: decoding is the router's job, so that a
// "%00" or "%2F" in a serial is seen for what it is.
size_t keep_escaped(void*, MHD_Connection*, char* text) {
  return std::strlen(text);
}

// The loop's threads, one for each core this process may run on.
unsigned loop_threads() {
  cpu_set_t cores;
  if (sched_getaffinity(0, sizeof cores, &cores) != 0) return 1;
  return static_cast<unsigned>(std::max(1, CPU_COUNT(&cores)));
}

// The request state of a request whose headers are in and whose handler has
// not been reached yet.
char headers_seen;

// True when the client has reset the connection or closed both directions:
// the reply would go nowhere.
bool client_gone(MHD_Connection* connection) {
  const auto* info = MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CONNECTION_FD);
  if (info == nullptr) return true;
  pollfd watched{info->connect_fd, 0, 0};
  return poll(&watched, 1, 0) > 0 && (watched.revents & (POLLHUP | POLLERR)) != 0;
}

}  // namespace

// A command request, suspended while its handler runs on a thread of its own.
// The thread fills in the outcome, then resumes the connection; from then on
// only the loop touches it.
struct PendingRequest {
  HttpServer& server;
  MHD_Connection* connection;
  Handler handler;
  std::string rest;
  Outcome outcome;  // none: close the connection without a reply
};

struct HttpServerCallbacks {
  static MHD_Result on_request(void* cls, MHD_Connection* connection, const char* url,
                               const char* method, const char*, const char*,
                               size_t* upload_data_size, void** request_state) {
    if (*request_state == nullptr) {
      *request_state = &headers_seen;  // headers are in; the body may follow
      return MHD_YES;
    }
    if (*upload_data_size != 0) {
      *upload_data_size = 0;  // no handler reads a body
      return MHD_YES;
    }
    auto& server = *static_cast<HttpServer*>(cls);
    // An exception must never cross libmicrohttpd's C code.
    try {
      if (*request_state != &headers_seen) {
        // Resumed: the command's thread has filled in the outcome.
        const auto& pending = *static_cast<PendingRequest*>(*request_state);
        if (!pending.outcome || client_gone(connection)) return MHD_NO;
        return queue(connection, *pending.outcome);
      }
      const auto found = route(server.endpoints_, url);
      if (!found) return queue(connection, plain(MHD_HTTP_NOT_FOUND, NOT_FOUND_BODY));
      const std::string_view verb = method;
      const char* host = MHD_lookup_connection_value(connection, MHD_HEADER_KIND, "Host");
      if (auto own = local_only_gate(*found->endpoint, verb,
                                     host ? std::optional<std::string_view>(host) : std::nullopt)) {
        return queue(connection, *own);
      }
      if (verb == MHD_HTTP_METHOD_OPTIONS) {
        return queue(connection, Reply{MHD_HTTP_NO_CONTENT, true, {}, {}}, true);
      }
      if (verb != MHD_HTTP_METHOD_GET && verb != MHD_HTTP_METHOD_POST) {
        return queue(connection, plain(MHD_HTTP_METHOD_NOT_ALLOWED, NOT_ALLOWED_BODY));
      }
      if (found->endpoint->serving == Serving::COMMANDS) {
        return suspend(server, connection, *found, request_state);
      }
      const Outcome outcome = found->endpoint->handler(server.tools_, found->rest);
      if (!outcome) return MHD_NO;  // the agent is being interrupted: close without an answer
      return queue(connection, *outcome);
    } catch (...) {
      try {
        return queue(connection, plain(MHD_HTTP_INTERNAL_SERVER_ERROR, FAILED_BODY));
      } catch (...) {
        return MHD_NO;
      }
    }
  }

  // Hands the request to a thread of its own; the connection waits, suspended,
  // until the thread resumes it with the outcome.
  static MHD_Result suspend(HttpServer& server, MHD_Connection* connection, const Route& found,
                            void** request_state) {
    auto owned = std::make_unique<PendingRequest>(
        PendingRequest{server, connection, found.endpoint->handler, found.rest, std::nullopt});
    {
      std::lock_guard lock(server.mutex_);
      ++server.pending_;
    }
    auto* pending = owned.release();
    *request_state = pending;  // freed by on_completed, whatever happens next
    MHD_suspend_connection(connection);
    if (!server.threads_.start(&run_handler, pending)) {
      // Stopping (the agent is being interrupted), or out of threads.
      if (!server.stopping()) pending->outcome = plain(MHD_HTTP_INTERNAL_SERVER_ERROR, FAILED_BODY);
      MHD_resume_connection(connection);
    }
    return MHD_YES;
  }

  static void run_handler(void* opaque) {
    auto& pending = *static_cast<PendingRequest*>(opaque);
    try {
      pending.outcome = pending.handler(pending.server.tools_, pending.rest);
    } catch (...) {
      try {
        pending.outcome = plain(MHD_HTTP_INTERNAL_SERVER_ERROR, FAILED_BODY);
      } catch (...) {
        pending.outcome.reset();
      }
    }
    MHD_resume_connection(pending.connection);
  }

  // A connection beyond the limit is closed at once. libmicrohttpd's own
  // limit, a little higher, would leave it waiting in the listening queue.
  static MHD_Result on_accept(void* cls, const sockaddr*, socklen_t) {
    const auto& server = *static_cast<HttpServer*>(cls);
    return server.open_connections_.load() < server.connection_limit_ ? MHD_YES : MHD_NO;
  }

  static void on_connection(void* cls, MHD_Connection*, void**,
                            MHD_ConnectionNotificationCode code) {
    auto& server = *static_cast<HttpServer*>(cls);
    if (code == MHD_CONNECTION_NOTIFY_STARTED) {
      ++server.open_connections_;
      server.connections_.opened();
    } else {
      --server.open_connections_;
      server.connections_.closed();
    }
  }

  static void on_completed(void* cls, MHD_Connection*, void** request_state,
                           MHD_RequestTerminationCode) {
    if (*request_state != nullptr && *request_state != &headers_seen) {
      delete static_cast<PendingRequest*>(*request_state);
      auto& server = *static_cast<HttpServer*>(cls);
      std::lock_guard lock(server.mutex_);
      if (--server.pending_ == 0) server.none_pending_.notify_all();
    }
    *request_state = nullptr;
  }
};

HttpServer::HttpServer(std::span<const Endpoint> endpoints, const ToolPaths& tools)
    : endpoints_(endpoints), tools_(tools) {}

HttpServer::~HttpServer() {
  stop();
}

bool HttpServer::start(int listen_fd, std::string& error) {
  // The loop's threads take turns at the listening socket and serve each
  // connection they accept until it ends; a command request is suspended
  // while a thread of its own runs the command. poll(), not epoll: with
  // epoll, libmicrohttpd 0.9.75 takes a short read for an empty socket and,
  // its events being edge-triggered, never sees a close that came with the
  // request's last bytes, so such a connection would stay open until it
  // timed out.
  connection_limit_ = connection_limit(open_file_limit());
  daemon_ = MHD_start_daemon(
      MHD_USE_POLL_INTERNAL_THREAD | MHD_ALLOW_SUSPEND_RESUME | MHD_USE_TURBO, 0,
      &HttpServerCallbacks::on_accept, this, &HttpServerCallbacks::on_request, this,
      MHD_OPTION_LISTEN_SOCKET, listen_fd, MHD_OPTION_THREAD_POOL_SIZE, loop_threads(),
      MHD_OPTION_CONNECTION_TIMEOUT, static_cast<unsigned>(config::CONNECTION_TIMEOUT_SECONDS),
      MHD_OPTION_CONNECTION_LIMIT,
      std::min(connection_limit_, UINT_MAX - config::CONNECTION_LIMIT_SLACK) +
          config::CONNECTION_LIMIT_SLACK,
      MHD_OPTION_CONNECTION_MEMORY_LIMIT, static_cast<size_t>(config::CONNECTION_MEMORY_BYTES),
      MHD_OPTION_NOTIFY_COMPLETED, &HttpServerCallbacks::on_completed, this,
      MHD_OPTION_NOTIFY_CONNECTION, &HttpServerCallbacks::on_connection, this,
      MHD_OPTION_UNESCAPE_CALLBACK, &keep_escaped, nullptr, MHD_OPTION_END);
  if (daemon_ != nullptr) return true;
  error = "Cannot serve on " + listen_address_text() + ": the HTTP server did not start";
  return false;
}

bool HttpServer::stopping() {
  std::lock_guard lock(mutex_);
  return stopping_;
}

void HttpServer::stop() {
  if (daemon_ == nullptr) return;
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  // libmicrohttpd must not stop while a connection is suspended: every
  // handler ends first (an interrupt has ended their commands) and resumes its
  // connection, which the loop then answers or closes.
  threads_.stop_and_wait();
  {
    std::unique_lock lock(mutex_);
    none_pending_.wait_for(lock, std::chrono::seconds(config::STOP_WAIT_SECONDS),
                           [this] { return pending_ == 0; });
  }
  MHD_stop_daemon(daemon_);
  daemon_ = nullptr;
}

}  // namespace quorbel
