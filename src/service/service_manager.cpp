#include "service/service_manager.hpp"

#include <dlfcn.h>
#include <systemd/sd-daemon.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>

namespace quorbel::service_manager {

namespace {

constexpr const char* LIBRARY = "libsystemd.so.0";

struct Library {
  decltype(&sd_listen_fds) listen_fds = nullptr;
  decltype(&sd_is_socket_inet) is_socket_inet = nullptr;
  decltype(&sd_notify) notify = nullptr;
  std::string error;  // why it could not be loaded; empty when loaded
};

// Loaded once, on first need, and kept for the life of the process.
const Library& library() {
  static std::once_flag once;
  static Library loaded;
  std::call_once(once, [] {
    void* handle = dlopen(LIBRARY, RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
      const char* why = dlerror();
      loaded.error = why != nullptr ? why : LIBRARY;
      return;
    }
    loaded.listen_fds = reinterpret_cast<decltype(&sd_listen_fds)>(dlsym(handle, "sd_listen_fds"));
    loaded.is_socket_inet =
        reinterpret_cast<decltype(&sd_is_socket_inet)>(dlsym(handle, "sd_is_socket_inet"));
    loaded.notify = reinterpret_cast<decltype(&sd_notify)>(dlsym(handle, "sd_notify"));
    if (loaded.listen_fds == nullptr || loaded.is_socket_inet == nullptr ||
        loaded.notify == nullptr) {
      loaded.error = std::string(LIBRARY) + " lacks the calls for a socket hand-over";
    }
  });
  return loaded;
}

bool set(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr && *value != '\0';
}

}  // namespace

int listen_fds(std::string& error) {
  if (!set("LISTEN_FDS")) return 0;  // started from a console: nothing handed over
  const Library& systemd = library();
  if (!systemd.error.empty()) {
    error = systemd.error;
    return -ENOSYS;
  }
  const int count = systemd.listen_fds(1);
  if (count < 0) error = std::strerror(-count);
  return count;
}

int is_socket_inet(int fd, int family, int type, int listening, std::uint16_t port) {
  const Library& systemd = library();
  if (!systemd.error.empty()) return -ENOSYS;
  return systemd.is_socket_inet(fd, family, type, listening, port);
}

void notify_ready() {
  if (!set("NOTIFY_SOCKET")) return;
  const Library& systemd = library();
  if (systemd.error.empty()) systemd.notify(0, "READY=1");
}

}  // namespace quorbel::service_manager
