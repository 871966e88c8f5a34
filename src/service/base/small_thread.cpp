/*
 * Starts a thread in steps, where the first error skips those that remain; the attributes, once
 * initialised, are destroyed on every path.
 */
#include "service/base/small_thread.hpp"

namespace quorbel {

int start_small_thread(void* (*run)(void*), void* argument, std::size_t stack_bytes,
                       pthread_t* joinable) {
  pthread_attr_t attributes;
  int error = pthread_attr_init(&attributes);
  if (error != 0) return error;
  error = pthread_attr_setstacksize(&attributes, stack_bytes);
  if (error == 0 && joinable == nullptr) {
    error = pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
  }
  pthread_t thread;
  // pthread_create must have somewhere to put the id, so a detached thread's goes into a local.
  if (error == 0) error = pthread_create(joinable ? joinable : &thread, &attributes, run, argument);
  pthread_attr_destroy(&attributes);
  return error;
}

}  // namespace quorbel
