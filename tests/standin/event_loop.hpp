// The stand-in's one thread: polls the listeners, every host connection and
// its relays, the console sessions, the echo service and the end signals.
#pragma once

#include <signal.h>

#include "net.hpp"
#include "options.hpp"

namespace quorbel::standin {

struct Listeners {
  PortPair ports;  // console and adb transport
  Fd echo;         // the echo service that device port 8001 goes to
};

// SIGTERM, SIGINT and SIGHUP.
sigset_t end_signal_set();

// Serves until SIGTERM, SIGINT or SIGHUP, or the console's "kill". The end
// signals must be blocked in every thread before it is called.
void serve(const Options& options, Listeners listeners);

}  // namespace quorbel::standin
