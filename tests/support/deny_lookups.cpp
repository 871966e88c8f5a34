// Preloaded into the agent (LD_PRELOAD) to stand for a computer that refuses
// what the agent looks connections' accounts up with. QUORBEL_DENY_LOOKUPS
// names what is refused, with EACCES as a security module would: "netlink"
// (a NETLINK_SOCK_DIAG socket), "tcp-table" (opening /proc/net/tcp or tcp6),
// or both joined by a comma.
#include <dlfcn.h>
#include <fcntl.h>
#include <linux/netlink.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstdarg>
#include <cstdlib>
#include <cstring>

namespace {

bool denied(const char* what) {
  const char* list = std::getenv("QUORBEL_DENY_LOOKUPS");
  return list != nullptr && std::strstr(list, what) != nullptr;
}

bool tcp_table(const char* path) {
  return path != nullptr &&
         (std::strcmp(path, "/proc/net/tcp") == 0 || std::strcmp(path, "/proc/self/net/tcp") == 0 ||
          std::strcmp(path, "/proc/net/tcp6") == 0 ||
          std::strcmp(path, "/proc/self/net/tcp6") == 0);
}

template <typename Function>
Function next(const char* name) {
  return reinterpret_cast<Function>(dlsym(RTLD_NEXT, name));
}

int open_as_asked(const char* name, const char* path, int flags, va_list more) {
  mode_t mode = 0;
  if ((flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE) mode = va_arg(more, mode_t);
  if (denied("tcp-table") && tcp_table(path)) {
    errno = EACCES;
    return -1;
  }
  return next<int (*)(const char*, int, ...)>(name)(path, flags, mode);
}

}  // namespace

extern "C" {

int socket(int domain, int type, int protocol) {
  if (domain == AF_NETLINK && protocol == NETLINK_SOCK_DIAG && denied("netlink")) {
    errno = EACCES;
    return -1;
  }
  return next<int (*)(int, int, int)>("socket")(domain, type, protocol);
}

int open(const char* path, int flags, ...) {
  va_list more;
  va_start(more, flags);
  const int fd = open_as_asked("open", path, flags, more);
  va_end(more);
  return fd;
}

int open64(const char* path, int flags, ...) {
  va_list more;
  va_start(more, flags);
  const int fd = open_as_asked("open64", path, flags, more);
  va_end(more);
  return fd;
}

}  // extern "C"
