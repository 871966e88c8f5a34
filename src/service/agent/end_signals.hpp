// SIGINT, SIGTERM and SIGHUP end the agent in order. They stay blocked in
// every thread; one thread takes them with sigwait.
#pragma once

#include <signal.h>

namespace quorbel {

sigset_t end_signal_set();

// Blocks the end signals in the calling thread, and so in every thread it
// starts afterwards. Call before any thread exists.
void block_end_signals();

// Calls `on_signal` for each end signal already pending, then starts the
// thread that waits for the end signals. On each one it calls `on_signal`
// with the signal number; it runs until the process ends.
void start_signal_thread(void (*on_signal)(int));

}  // namespace quorbel
