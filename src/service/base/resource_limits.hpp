// What the agent asks of the system at start: descriptors enough to hold
// thousands of connections, and a bound on the allocator's arenas, so that a
// burst of command threads leaves no memory behind. The limit it started
// with is kept for the commands it runs, which get that one.
#pragma once

#include <sys/resource.h>

#include <optional>

namespace quorbel {

// Raises the soft limit on open descriptors to the hard limit. Returns the
// soft limit in force afterwards (unchanged when the raise is refused). The
// first call keeps the limit it found, for open_file_limit_at_start.
rlim_t raise_open_file_limit();

// The limit on open descriptors (soft and hard) that the first
// raise_open_file_limit found; nothing before that call. The agent's
// commands run with it, not with the agent's raised one.
std::optional<rlimit> open_file_limit_at_start();

// The soft limit on open descriptors in force now.
rlim_t open_file_limit();

// How many connections the server may hold with `open_files` descriptors: a
// quarter of them, and never fewer than DESCRIPTORS_KEPT_BACK, stay for the
// agent's own descriptors and the pipes of the commands that run; at least
// one connection is always allowed.
unsigned connection_limit(rlim_t open_files);

// Keeps the threads that run commands to a few malloc arenas: each arena that
// a burst of threads opens would otherwise keep its memory for good.
void bound_malloc_arenas();

}  // namespace quorbel
