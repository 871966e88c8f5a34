#include "page_server.hpp"

#include <cstddef>
#include <iterator>
#include <stdexcept>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

// Boost 1.74's Asio uses std::exchange without including <utility>: it comes
// first, above.
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

namespace quorbel::testing {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

namespace {

// A 1x1 transparent GIF.
constexpr unsigned char PICTURE[] = {
    0x47, 0x49, 0x46, 0x38, 0x39, 0x61, 0x01, 0x00, 0x01, 0x00, 0x80, 0x00, 0x00, 0x00, 0x00,
    0x00, 0xff, 0xff, 0xff, 0x21, 0xf9, 0x04, 0x01, 0x00, 0x00, 0x00, 0x00, 0x2c, 0x00, 0x00,
    0x00, 0x00, 0x01, 0x00, 0x01, 0x00, 0x00, 0x02, 0x02, 0x44, 0x01, 0x00, 0x3b};

// A connection that sends or takes nothing for this long is closed.
constexpr auto IDLE_LIMIT = 30s;

using Request = http::request<http::string_body>;
using Response = http::response<http::string_body>;

struct Reply {
  Response response;
  bool held = false;  // sent once the report has come, or at the hold limit
};

Response answer(const Request& request, http::status status, std::string body,
                const char* type = nullptr) {
  Response response(status, request.version());
  if (type != nullptr) response.set(http::field::content_type, type);
  response.set(http::field::cache_control, "no-store");
  response.keep_alive(request.keep_alive());
  response.body() = std::move(body);
  // A 204 has no Content-Length at all.
  if (status != http::status::no_content) response.prepare_payload();
  return response;
}

// The request's path, without its query.
std::string path_of(const Request& request) {
  const std::string target(request.target().data(), request.target().size());
  return target.substr(0, target.find('?'));
}

}  // namespace

struct PageServer::Network {
  // One connection, plain (beast::tcp_stream) or over TLS.
  template <class Stream>
  class Session;

  Network(PageServer& server, unsigned short port, const std::optional<Tls>& keys);
  void accept();
  // Notes a request as soon as its header has come.
  void asked(const Request& header);
  Reply respond(const Request& request);
  // Starts the wait of a picture for the report.
  void hold(std::shared_ptr<asio::steady_timer> timer);

  PageServer& server;
  std::optional<asio::ssl::context> tls;
  asio::io_context io;
  tcp::acceptor acceptor{io};
  // The waits of the pictures, ended when the report comes.
  std::vector<std::weak_ptr<asio::steady_timer>> holds;
  std::thread thread;
};

template <class Stream>
class PageServer::Network::Session : public std::enable_shared_from_this<Session<Stream>> {
 public:
  template <class... Args>
  explicit Session(Network& network, Args&&... stream)
      : network_(network), stream_(std::forward<Args>(stream)...), hold_(stream_.get_executor()) {}

  void start() {
    if constexpr (TLS) {
      beast::get_lowest_layer(stream_).expires_after(IDLE_LIMIT);
      stream_.async_handshake(asio::ssl::stream_base::server,
                              [self = this->shared_from_this()](beast::error_code error) {
                                if (!error) self->read();
                              });
    } else {
      read();
    }
  }

 private:
  static constexpr bool TLS = !std::is_same_v<Stream, beast::tcp_stream>;

  // Reads the next request: its header, then its body.
  void read() {
    parser_.emplace();
    beast::get_lowest_layer(stream_).expires_after(IDLE_LIMIT);
    http::async_read_header(
        stream_, buffer_, *parser_,
        [self = this->shared_from_this()](beast::error_code error, std::size_t) {
          if (error) return;  // closed, idle too long, or not HTTP
          self->network_.asked(self->parser_->get());
          beast::get_lowest_layer(self->stream_).expires_after(IDLE_LIMIT);
          http::async_read(self->stream_, self->buffer_, *self->parser_,
                           [self](beast::error_code error, std::size_t) {
                             if (!error) self->serve(self->parser_->release());
                           });
        });
  }

  void serve(const Request& request) {
    Reply reply = network_.respond(request);
    response_ = std::move(reply.response);
    if (!reply.held) {
      write();
      return;
    }
    // Shares the session's life, so the wait ends with the connection.
    network_.hold(std::shared_ptr<asio::steady_timer>(this->shared_from_this(), &hold_));
    hold_.async_wait([self = this->shared_from_this()](beast::error_code) { self->write(); });
  }

  void write() {
    beast::get_lowest_layer(stream_).expires_after(IDLE_LIMIT);
    http::async_write(stream_, *response_,
                      [self = this->shared_from_this()](beast::error_code error, std::size_t) {
                        if (error) return;
                        if (self->response_->keep_alive()) {
                          self->read();
                        } else {
                          self->close();
                        }
                      });
  }

  // Ends the connection after an answer that said it would.
  void close() {
    if constexpr (TLS) {
      beast::get_lowest_layer(stream_).expires_after(IDLE_LIMIT);
      stream_.async_shutdown([self = this->shared_from_this()](beast::error_code) {});
    } else {
      beast::error_code ignored;
      stream_.socket().shutdown(tcp::socket::shutdown_send, ignored);
    }
  }

  Network& network_;
  Stream stream_;
  beast::flat_buffer buffer_;
  std::optional<http::request_parser<http::string_body>> parser_;
  std::optional<Response> response_;
  asio::steady_timer hold_;
};

PageServer::Network::Network(PageServer& server, unsigned short port,
                             const std::optional<Tls>& keys)
    : server(server) {
  boost::system::error_code error;
  if (keys) {
    tls.emplace(asio::ssl::context::tls_server);
    tls->use_certificate_chain(asio::buffer(keys->cert_pem), error);
    if (!error) tls->use_private_key(asio::buffer(keys->key_pem), asio::ssl::context::pem, error);
  }
  const tcp::endpoint address(asio::ip::address_v4::loopback(), port);
  if (!error) acceptor.open(address.protocol(), error);
  // The next server may take the port at once, while the last one's
  // connections linger in TIME_WAIT.
  if (!error) acceptor.set_option(asio::socket_base::reuse_address(true), error);
  if (!error) acceptor.bind(address, error);
  if (!error) acceptor.listen(asio::socket_base::max_listen_connections, error);
  if (error) {
    throw std::runtime_error("cannot serve the page on 127.0.0.1:" + std::to_string(port) +
                             (keys ? " over TLS" : "") +
                             ": the port is taken, or the certificate is unusable");
  }
  accept();
  thread = std::thread([this] { io.run(); });
}

void PageServer::Network::accept() {
  acceptor.async_accept([this](beast::error_code error, tcp::socket socket) {
    if (!error) {
      if (tls) {
        std::make_shared<Session<asio::ssl::stream<beast::tcp_stream>>>(*this, std::move(socket),
                                                                        *tls)
            ->start();
      } else {
        std::make_shared<Session<beast::tcp_stream>>(*this, std::move(socket))->start();
      }
    }
    if (acceptor.is_open()) accept();
  });
}

void PageServer::Network::asked(const Request& header) {
  const std::string method(header.method_string().data(), header.method_string().size());
  std::lock_guard lock(server.mutex_);
  server.requests_ += method + " " + path_of(header) + "\n";
}

Reply PageServer::Network::respond(const Request& request) {
  const std::string path = path_of(request);
  if (request.method() == http::verb::get && path == "/") {
    return {answer(request, http::status::ok, server.page_, "text/html; charset=utf-8")};
  }
  if (request.method() == http::verb::post && path == "/report") {
    {
      std::lock_guard lock(server.mutex_);
      server.report_ = request.body();
    }
    server.changed_.notify_all();
    for (const auto& hold : holds) {
      if (const auto timer = hold.lock()) timer->cancel();
    }
    holds.clear();
    return {answer(request, http::status::no_content, "")};
  }
  if (request.method() == http::verb::get && path == "/hold.gif") {
    std::lock_guard lock(server.mutex_);
    return {answer(request, http::status::ok, std::string(std::begin(PICTURE), std::end(PICTURE)),
                   "image/gif"),
            !server.report_.has_value()};
  }
  return {answer(request, http::status::not_found, "")};
}

void PageServer::Network::hold(std::shared_ptr<asio::steady_timer> timer) {
  std::erase_if(holds, [](const auto& hold) { return hold.expired(); });
  timer->expires_after(server.hold_limit_);
  holds.push_back(timer);
}

PageServer::PageServer(unsigned short port, std::string page, std::optional<Tls> tls,
                       std::chrono::milliseconds hold_limit)
    : page_(std::move(page)),
      hold_limit_(hold_limit),
      network_(std::make_unique<Network>(*this, port, tls)) {}

PageServer::~PageServer() {
  // The connections, held pictures among them, close as the io_context goes
  // with the network.
  network_->io.stop();
  network_->thread.join();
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
