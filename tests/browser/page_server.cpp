#include "page_server.hpp"

#include <arpa/inet.h>
#include <microhttpd.h>
#include <netinet/in.h>

#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <vector>

namespace quorbel::testing {

namespace {

// A 1x1 transparent GIF.
constexpr unsigned char PICTURE[] = {
    0x47, 0x49, 0x46, 0x38, 0x39, 0x61, 0x01, 0x00, 0x01, 0x00, 0x80, 0x00, 0x00, 0x00, 0x00,
    0x00, 0xff, 0xff, 0xff, 0x21, 0xf9, 0x04, 0x01, 0x00, 0x00, 0x00, 0x00, 0x2c, 0x00, 0x00,
    0x00, 0x00, 0x01, 0x00, 0x01, 0x00, 0x00, 0x02, 0x02, 0x44, 0x01, 0x00, 0x3b};

MHD_Result answer(MHD_Connection* connection, unsigned status, const void* data, size_t size,
                  const char* type) {
  MHD_Response* response =
      MHD_create_response_from_buffer(size, const_cast<void*>(data), MHD_RESPMEM_MUST_COPY);
  if (type != nullptr) MHD_add_response_header(response, "Content-Type", type);
  MHD_add_response_header(response, "Cache-Control", "no-store");
  const MHD_Result queued = MHD_queue_response(connection, status, response);
  MHD_destroy_response(response);
  return queued;
}

}  // namespace

struct PageServerHandlers {
  static MHD_Result on_request(void* context, MHD_Connection* connection, const char* url,
                               const char* method, const char*, const char* upload_data,
                               size_t* upload_data_size, void** request_state) {
    auto& server = *static_cast<PageServer*>(context);
    const std::string path = url;
    const std::string verb = method;
    if (*request_state == nullptr) {
      // First call for this request: headers only.
      {
        std::lock_guard lock(server.mutex_);
        server.requests_ += verb + " " + path + "\n";
      }
      *request_state = new std::string;
      return MHD_YES;
    }
    auto& body = *static_cast<std::string*>(*request_state);
    if (*upload_data_size != 0) {
      body.append(upload_data, *upload_data_size);
      *upload_data_size = 0;
      return MHD_YES;
    }
    if (verb == "GET" && path == "/") {
      return answer(connection, MHD_HTTP_OK, server.page_.data(), server.page_.size(),
                    "text/html; charset=utf-8");
    }
    if (verb == "POST" && path == "/report") {
      {
        std::lock_guard lock(server.mutex_);
        server.report_ = body;
      }
      server.changed_.notify_all();
      return answer(connection, MHD_HTTP_NO_CONTENT, "", 0, nullptr);
    }
    if (verb == "GET" && path == "/hold.gif") {
      {
        std::unique_lock lock(server.mutex_);
        server.changed_.wait_for(lock, server.hold_limit_,
                                 [&] { return server.report_ || server.closing_; });
      }
      return answer(connection, MHD_HTTP_OK, PICTURE, sizeof PICTURE, "image/gif");
    }
    return answer(connection, MHD_HTTP_NOT_FOUND, "", 0, nullptr);
  }

  static void on_done(void*, MHD_Connection*, void** request_state, MHD_RequestTerminationCode) {
    delete static_cast<std::string*>(*request_state);
    *request_state = nullptr;
  }
};

PageServer::PageServer(unsigned short port, std::string page, std::optional<Tls> tls,
                       std::chrono::milliseconds hold_limit)
    : page_(std::move(page)), tls_(std::move(tls)), hold_limit_(hold_limit) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  unsigned flags = MHD_USE_INTERNAL_POLLING_THREAD | MHD_USE_THREAD_PER_CONNECTION;
  if (tls_) flags |= MHD_USE_TLS;
  std::vector<MHD_OptionItem> options = {
      {MHD_OPTION_SOCK_ADDR, 0, &address},
      {MHD_OPTION_NOTIFY_COMPLETED, reinterpret_cast<intptr_t>(&PageServerHandlers::on_done),
       nullptr},
      {MHD_OPTION_CONNECTION_TIMEOUT, 30, nullptr},
  };
  if (tls_) {
    options.push_back({MHD_OPTION_HTTPS_MEM_KEY, 0, tls_->key_pem.data()});
    options.push_back({MHD_OPTION_HTTPS_MEM_CERT, 0, tls_->cert_pem.data()});
  }
  options.push_back({MHD_OPTION_END, 0, nullptr});
  daemon_ = MHD_start_daemon(flags, port, nullptr, nullptr, &PageServerHandlers::on_request, this,
                             MHD_OPTION_ARRAY, options.data(), MHD_OPTION_END);
  if (daemon_ == nullptr) {
    throw std::runtime_error("cannot serve the page on 127.0.0.1:" + std::to_string(port) +
                             (tls_ ? " over TLS" : "") +
                             ": the port is taken, or the certificate is unusable");
  }
}

PageServer::~PageServer() {
  {
    std::lock_guard lock(mutex_);
    closing_ = true;
  }
  changed_.notify_all();
  MHD_stop_daemon(daemon_);
}

std::optional<std::string> PageServer::report(std::chrono::milliseconds limit) {
  std::unique_lock lock(mutex_);
  changed_.wait_for(lock, limit, [&] { return report_.has_value(); });
  return report_;
}

std::string PageServer::requests() {
  std::lock_guard lock(mutex_);
  return requests_;
}

}  // namespace quorbel::testing
