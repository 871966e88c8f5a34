/*
 * Lets one thread take SIGINT, SIGTERM and SIGHUP with sigwait() instead of having them interrupt
 * the process. block_end_signals() must run before other threads start: a new thread inherits its
 * creator's mask, and one that left these signals unblocked could receive them itself.
 */
#include "service/end_signals.hpp"

#include <pthread.h>

#include <cerrno>
#include <system_error>
#include <thread>

namespace quorbel {

sigset_t end_signal_set() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGHUP);
  return set;
}

void block_end_signals() {
  const sigset_t set = end_signal_set();
  if (const int error = pthread_sigmask(SIG_BLOCK, &set, nullptr); error != 0) {
    throw std::system_error(error, std::generic_category(), "pthread_sigmask");
  }
}

void start_signal_thread(void (*on_signal)(int)) {
  std::thread([on_signal] {
    const sigset_t set = end_signal_set();
    for (;;) {
      int signal_number = 0;
      if (sigwait(&set, &signal_number) == 0) on_signal(signal_number);
    }
  }).detach();
}

}  // namespace quorbel
