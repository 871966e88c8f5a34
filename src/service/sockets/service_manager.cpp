#include "service/sockets/service_manager.hpp"

#include <systemd/sd-daemon.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "service/base/libsystemd.hpp"

namespace quorbel::service_manager {

namespace {

// The calls of libsystemd that the service manager's side needs.
struct Library {
  decltype(&sd_listen_fds) listen_fds = nullptr;
  decltype(&sd_is_socket_inet) is_socket_inet = nullptr;
  decltype(&sd_notify) notify = nullptr;
  std::string error;  // why they cannot be called; empty when they can
};

// Taken once, on first need, from libsystemd loaded at run time.
const Library& library() {
  static std::once_flag once;
  static Library loaded;
  std::call_once(once, [] {
    const LoadedLibrary& systemd = libsystemd();
    if (!systemd.error.empty()) {
      loaded.error = systemd.error;
      return;
    }
    if (!take_symbol(systemd, "sd_listen_fds", loaded.listen_fds) ||
        !take_symbol(systemd, "sd_is_socket_inet", loaded.is_socket_inet) ||
        !take_symbol(systemd, "sd_notify", loaded.notify)) {
      loaded.error = "libsystemd.so.0 lacks the calls for a socket hand-over";
    }
  });
  return loaded;
}

bool set(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr && *value != '\0';
}

}  // namespace

bool hand_over_names(const char* listen_pid, pid_t self) {
  if (listen_pid == nullptr || *listen_pid == '\0' || self <= 0) return false;
  unsigned long long named = 0;
  for (const char* digit = listen_pid; *digit != '\0'; ++digit) {
    if (*digit < '0' || *digit > '9') return false;
    named = named * 10 + static_cast<unsigned>(*digit - '0');
    if (named > static_cast<unsigned long long>(self)) return false;
  }
  return named == static_cast<unsigned long long>(self);
}

int listen_fds(std::string& error) {
  if (!set("LISTEN_FDS")) return 0;  // started from a console: nothing handed over
  // A hand-over meant for another process (the one that started the agent,
  // say) is none of the agent's: libsystemd would say 0 as well.
  if (!hand_over_names(std::getenv("LISTEN_PID"), getpid())) return 0;
  const Library& systemd = library();
  if (!systemd.error.empty()) {
    error = systemd.error;
    return -ENOSYS;
  }
  // 0: the environment is not changed, as other threads run by now.
  const int count = systemd.listen_fds(0);
  if (count < 0) error = std::strerror(-count);
  return count;
}

int is_socket_inet(int fd, int family, int type, int listening, std::uint16_t port) {
  const Library& systemd = library();
  if (!systemd.error.empty()) return -ENOSYS;
  return systemd.is_socket_inet(fd, family, type, listening, port);
}

bool notify_ready(std::string& error) {
  if (!set("NOTIFY_SOCKET")) return true;
  const Library& systemd = library();
  if (!systemd.error.empty()) {
    error = systemd.error;
    return false;
  }
  systemd.notify(0, "READY=1");
  return true;
}

}  // namespace quorbel::service_manager
