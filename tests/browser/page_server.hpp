// The web page's own server, on another origin than the agent: it serves the
// page, takes the report the page posts back, and holds the page's load event
// until that report has come.
#pragma once

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace quorbel::testing {

using namespace std::chrono_literals;

class PageServer {
 public:
  struct Tls {
    std::string key_pem;
    std::string cert_pem;
  };

  // Serves on 127.0.0.1:`port`, over TLS when `tls` is given:
  //   GET /           the page (`page`, HTML);
  //   POST /report    the page's report, kept as it came;
  //   GET /hold.gif   a picture that is answered only once the report has
  //                   come (or after `hold_limit`), so the page's load event
  //                   waits for the report.
  PageServer(unsigned short port, std::string page, std::optional<Tls> tls = std::nullopt,
             std::chrono::milliseconds hold_limit = 60s);
  ~PageServer();
  PageServer(const PageServer&) = delete;
  PageServer& operator=(const PageServer&) = delete;

  // The report, once it came; nothing if it did not come within `limit`.
  std::optional<std::string> report(std::chrono::milliseconds limit = 0ms);
  // The paths the server was asked for, in order.
  std::string requests();

 private:
  // The listening socket, the connections, and the one thread that serves
  // them all.
  struct Network;

  std::string page_;
  std::chrono::milliseconds hold_limit_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::optional<std::string> report_;
  std::string requests_;
  std::unique_ptr<Network> network_;
};

}  // namespace quorbel::testing
