// The service manager's side of start-up: the listening socket it may hand
// over and the readiness it is told of. libsystemd does the work; it is loaded
// only when the environment says that a service manager started the agent
// (LISTEN_FDS or NOTIFY_SOCKET set), so that an agent started from a console
// does not carry libsystemd and the libraries it brings (about 1 MB resident).
#pragma once

#include <cstdint>
#include <string>

namespace quorbel::service_manager {

// sd_listen_fds(1): how many sockets were handed over (0: none); negative
// errno on failure, with `error` saying why. Unsets LISTEN_PID and LISTEN_FDS
// and makes the handed descriptors close-on-exec.
int listen_fds(std::string& error);

// sd_is_socket_inet: 1 when `fd` is a socket of that family and type,
// listening or not as asked, on `port`; 0 when not; negative errno on failure.
int is_socket_inet(int fd, int family, int type, int listening, std::uint16_t port);

// sd_notify(0, "READY=1") when a service manager waits to hear it.
void notify_ready();

}  // namespace quorbel::service_manager
