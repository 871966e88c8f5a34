// The service manager's side of start-up: the listening socket it may hand
// over and the readiness it is told of. libsystemd does the work; it is loaded
// only when the environment says that a service manager started the agent
// (a hand-over for this process, or NOTIFY_SOCKET set), so that an agent
// started from a console does not carry libsystemd and the libraries it
// brings (about 1 MB resident).
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>

namespace quorbel::service_manager {

// Whether LISTEN_PID (null when unset) names the process `self`: a hand-over
// is for the process it names alone. Plain decimal digits only.
bool hand_over_names(const char* listen_pid, pid_t self);

// sd_listen_fds: how many sockets were handed over to this process (0: none,
// also when LISTEN_FDS is set for another process, as LISTEN_PID tells);
// negative errno on failure, with `error` saying why. The handed descriptors
// are made close-on-exec; the environment is left as it is (the commands get
// command_environment, which has none of the hand-over's variables).
int listen_fds(std::string& error);

// sd_is_socket_inet: 1 when `fd` is a socket of that family and type,
// listening or not as asked, on `port`; 0 when not; negative errno on failure.
int is_socket_inet(int fd, int family, int type, int listening, std::uint16_t port);

// sd_notify(0, "READY=1") when a service manager waits to hear it. False,
// with `error` saying why, when NOTIFY_SOCKET is set but libsystemd cannot
// be loaded, so that nothing can tell the service manager.
bool notify_ready(std::string& error);

}  // namespace quorbel::service_manager
