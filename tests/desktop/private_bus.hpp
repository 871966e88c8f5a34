// A session bus of the test's own: Debian's dbus-daemon, started by the test
// on a socket in a temporary folder and stopped (by its pid) at the end,
// with nothing that it may start by itself but the services of
// `service_dir`.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>

namespace quorbel::testing {

class PrivateBus {
 public:
  struct Options {
    // Where its socket is; a file in a temporary folder of its own by default.
    std::optional<std::filesystem::path> socket{};
    // A folder of D-Bus service files the bus may start; none by default.
    std::optional<std::filesystem::path> service_dir{};
  };
  PrivateBus();
  explicit PrivateBus(Options options);
  ~PrivateBus();
  PrivateBus(const PrivateBus&) = delete;
  PrivateBus& operator=(const PrivateBus&) = delete;

  // "unix:path=…", as DBUS_SESSION_BUS_ADDRESS names it.
  const std::string& address() const { return address_; }
  const std::filesystem::path& socket() const { return socket_; }
  // A scratch folder beside the bus's own files.
  const std::filesystem::path& folder() const { return folder_; }
  // Stops the daemon (its clients see the bus go).
  void stop();

 private:
  std::filesystem::path folder_;
  std::filesystem::path socket_;
  std::string address_;
  pid_t pid_ = -1;
};

}  // namespace quorbel::testing
