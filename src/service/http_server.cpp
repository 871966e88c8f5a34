#include "service/http_server.hpp"

#include <microhttpd.h>

#include <cstring>
#include <string_view>

#include "config.hpp"
#include "service/listen_socket.hpp"
#include "service/reply.hpp"
#include "service/status_page.hpp"
#include "tooling/runner.hpp"

namespace quorbel {

namespace {

constexpr std::string_view NOT_FOUND_BODY =
    "Not Found\nThe agent's status page is at http://127.0.0.1:8004/\n";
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

}  // namespace

struct HttpServerCallbacks {
  static MHD_Result on_request(void* cls, MHD_Connection* connection, const char* url,
                               const char* method, const char*, const char*,
                               size_t* upload_data_size, void** request_state) {
    static int seen_headers;
    if (*request_state == nullptr) {
      *request_state = &seen_headers;  // headers are in; the body may follow
      return MHD_YES;
    }
    if (*upload_data_size != 0) {
      *upload_data_size = 0;  // no handler reads a body
      return MHD_YES;
    }
    const auto& server = *static_cast<HttpServer*>(cls);
    // An exception must never cross libmicrohttpd's C code.
    try {
      const auto found = route(server.endpoints_, url);
      if (!found) return queue(connection, plain(MHD_HTTP_NOT_FOUND, NOT_FOUND_BODY));
      const std::string_view verb = method;
      if (auto own = status_page_gate(connection, *found->endpoint, verb)) {
        return queue(connection, *own);
      }
      if (verb == MHD_HTTP_METHOD_OPTIONS) {
        return queue(connection, Reply{MHD_HTTP_NO_CONTENT, true, {}, {}}, true);
      }
      if (verb != MHD_HTTP_METHOD_GET && verb != MHD_HTTP_METHOD_POST) {
        return queue(connection, plain(MHD_HTTP_METHOD_NOT_ALLOWED, NOT_ALLOWED_BODY));
      }
      return queue(connection, found->endpoint->handler(server.tools_, found->rest));
    } catch (const CommandInterrupted&) {
      return MHD_NO;  // the agent is being interrupted: close without an answer
    } catch (...) {
      try {
        return queue(connection, plain(MHD_HTTP_INTERNAL_SERVER_ERROR, FAILED_BODY));
      } catch (...) {
        return MHD_NO;
      }
    }
  }
};

HttpServer::HttpServer(std::span<const Endpoint> endpoints, const ToolPaths& tools)
    : endpoints_(endpoints), tools_(tools) {}

HttpServer::~HttpServer() {
  stop();
}

bool HttpServer::start(int listen_fd, std::string& error) {
  // MHD_USE_ITC: a connection's thread wakes the listening thread when it
  // ends, so that its socket is closed then, not when the next client comes.
  daemon_ = MHD_start_daemon(
      MHD_USE_THREAD_PER_CONNECTION | MHD_USE_INTERNAL_POLLING_THREAD | MHD_USE_POLL | MHD_USE_ITC,
      0, nullptr, nullptr, &HttpServerCallbacks::on_request, this, MHD_OPTION_LISTEN_SOCKET,
      listen_fd, MHD_OPTION_CONNECTION_TIMEOUT,
      static_cast<unsigned>(config::CONNECTION_TIMEOUT_SECONDS), MHD_OPTION_CONNECTION_LIMIT,
      static_cast<unsigned>(config::CONNECTION_LIMIT), MHD_OPTION_UNESCAPE_CALLBACK, &keep_escaped,
      nullptr, MHD_OPTION_END);
  if (daemon_ != nullptr) return true;
  error = "Cannot serve on " + listen_address_text() + ": the HTTP server did not start";
  return false;
}

void HttpServer::stop() {
  if (daemon_ != nullptr) {
    MHD_stop_daemon(daemon_);
    daemon_ = nullptr;
  }
}

}  // namespace quorbel
