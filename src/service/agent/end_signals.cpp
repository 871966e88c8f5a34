#include "service/agent/end_signals.hpp"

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
  // Signals that came while the agent was starting are taken here, before
  // the caller goes on, so that what it does next already knows of them.
  const sigset_t pending_set = end_signal_set();
  const timespec no_wait{};
  for (;;) {
    const int signal_number = sigtimedwait(&pending_set, nullptr, &no_wait);
    if (signal_number > 0) {
      on_signal(signal_number);
    } else if (errno != EINTR) {
      break;  // EAGAIN: none left
    }
  }
  std::thread([on_signal] {
    const sigset_t set = end_signal_set();
    for (;;) {
      int signal_number = 0;
      if (sigwait(&set, &signal_number) == 0) on_signal(signal_number);
    }
  }).detach();
}

}  // namespace quorbel
