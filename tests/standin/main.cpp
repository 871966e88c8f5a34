// quorbel-standin: a stand-in Android emulator for tests. It speaks the
// device side of adb's transport on 127.0.0.1 (console port + 1), answers an
// emulator console on the console port, and relays tcp: streams.
#include <signal.h>

#include <cstdlib>
#include <iostream>
#include <stdexcept>
#include <string_view>
#include <vector>

#include "event_loop.hpp"
#include "net.hpp"
#include "options.hpp"

int main(int argc, char** argv) {
  using namespace quorbel::standin;
  signal(SIGPIPE, SIG_IGN);
  const sigset_t ending = end_signal_set();
  sigprocmask(SIG_BLOCK, &ending, nullptr);

  Options options;
  try {
    const std::vector<std::string_view> args(argv + 1, argv + argc);
    options = parse_options(args, std::getenv("ANDROID_ADB_SERVER_PORT"));
  } catch (const UsageError& error) {
    std::cerr << "quorbel-standin: " << error.what() << "\n" << usage();
    return 2;
  }
  try {
    Listeners listeners{listen_pair(options.console_port), listen_loopback(0)};
    const uint16_t console = listeners.ports.console_port;
    std::cout << "quorbel-standin: console " << console << ", adb " << console + 1 << ", echo "
              << local_port(listeners.echo) << std::endl;
    if (options.announce) {
      std::cerr << "quorbel-standin: "
                << announce(options.adb_server_port, static_cast<uint16_t>(console + 1))
                << std::endl;
    }
    serve(options, std::move(listeners));
  } catch (const std::exception& error) {
    std::cerr << "quorbel-standin: " << error.what() << std::endl;
    return 1;
  }
  return 0;
}
