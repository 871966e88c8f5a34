// Threads with a stack of a given size: the agent's own threads (command
// workers, look-ups) only wait for commands, so a small stack keeps each of
// them light; only the pages a thread touches are resident.
#pragma once

#include <pthread.h>

#include <cstddef>

namespace quorbel {

// Starts `run(argument)` on a new thread with a stack of `stack_bytes`. The
// thread is detached, unless `joinable` is given: then it can be joined, by
// the id put there. Returns 0, or the error number of the step that failed.
int start_small_thread(void* (*run)(void*), void* argument, std::size_t stack_bytes,
                       pthread_t* joinable = nullptr);

}  // namespace quorbel
