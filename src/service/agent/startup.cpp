#include "service/agent/startup.hpp"

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <utility>

#include "service/agent/end_signals.hpp"
#include "service/agent/last_stop.hpp"
#include "service/base/banner.hpp"
#include "service/base/command_environment.hpp"
#include "service/base/console.hpp"
#include "service/base/locations.hpp"
#include "service/base/resource_limits.hpp"
#include "service/base/small_thread.hpp"
#include "service/base/version.hpp"
#include "service/http/listen_socket.hpp"
#include "service/http/server.hpp"
#include "service/sockets/service_manager.hpp"

namespace {

using namespace std::chrono_literals;

// Set once, before the signal thread starts.
void (*interrupt_commands_hook)() = nullptr;

struct EndRequest {
  std::mutex mutex;
  std::condition_variable arrived;
  int signals = 0;           // end signals so far
  bool loop_failed = false;  // a loop failed: the agent stops as on one end signal
};

EndRequest& end_request() {
  static auto* instance = new EndRequest;  // the signal thread outlives main
  return *instance;
}

// The exit status that the agent ends with when it ends now: 1 once it is
// known that it could not serve.
std::atomic<int> ending_status{0};

// How long a line may wait for the console before the console counts as held.
constexpr auto CONSOLE_HELD = 100ms;
// How long the stop may take after a second end signal.
constexpr auto LAST_STOP_GRACE = 2s;

// Ends the process when the stop after a second end signal overruns.
void* end_unless_stopped(void*) {
  quorbel::end_when_stop_overruns(
      LAST_STOP_GRACE, [] { return quorbel::console_held(CONSOLE_HELD); },
      [] { return ending_status.load(); });
}

void on_end_signal(int) {
  // Ends whatever command runs, also while the agent is already stopping.
  interrupt_commands_hook();
  int signals = 0;
  {
    auto& request = end_request();
    std::lock_guard lock(request.mutex);
    signals = ++request.signals;
    request.arrived.notify_all();
  }
  if (signals == 2) {
    // Not on this thread: it may be the main thread, taking the signals that
    // came while the agent was starting.
    constexpr std::size_t STACK_BYTES = 64 * 1024;
    if (quorbel::start_small_thread(&end_unless_stopped, nullptr, STACK_BYTES) != 0) {
      _exit(ending_status.load());
    }
  }
}

// A failure that left one of the server's loops stops the agent as the
// first end signal does, once, whatever else fails or comes: it ends the
// commands that run, but it is no end signal, so that one end signal after
// it is still the first and lets the stops run.
void on_loop_failure() {
  {
    auto& request = end_request();
    std::lock_guard lock(request.mutex);
    if (request.loop_failed) return;
    request.loop_failed = true;
    request.arrived.notify_all();
  }
  interrupt_commands_hook();
  quorbel::complain("The agent's HTTP loop failed; the agent stops.");
}

// The interrupts of commands so far: one for each end signal, and one for a
// loop failure.
int interrupts_so_far() {
  auto& request = end_request();
  std::lock_guard lock(request.mutex);
  return request.signals + (request.loop_failed ? 1 : 0);
}

// The interrupts of commands that stopping the agent has spent: the first
// end signal's, and a loop failure's. One more refuses the stops.
int interrupts_spent_on_stopping() {
  auto& request = end_request();
  std::lock_guard lock(request.mutex);
  return 1 + (request.loop_failed ? 1 : 0);
}

bool working_directory(std::string& cwd) {
  std::string buffer(4096, '\0');
  for (;;) {
    if (getcwd(buffer.data(), buffer.size()) != nullptr) {
      cwd = buffer.c_str();
      return true;
    }
    if (errno != ERANGE) return false;
    buffer.resize(buffer.size() * 2);
  }
}

}  // namespace

namespace quorbel {

int run_agent(int argc, char** argv, const AgentWork& work) {
  // The commands' environment is made from the agent's own while no other
  // thread runs (and raise_open_file_limit keeps the limit they get).
  command_environment();
  // A write to a closed client or console must not end the agent.
  signal(SIGPIPE, SIG_IGN);
  block_end_signals();
  raise_open_file_limit();
  bound_malloc_arenas();

  const std::string argv0 = argc > 0 && argv[0] != nullptr ? argv[0] : "";
  std::string cwd;
  if (needs_working_directory(argv0) && !working_directory(cwd)) {
    complain(std::string("Cannot tell the working directory: ") + std::strerror(errno));
    return 1;
  }
  const ToolPaths tools = tool_paths(make_platdir(argv0, cwd));

  // A failure that leaves a loop, past every connection's own edge, stops
  // the agent as an end signal does: the stops still run, once.
  FrameHooks hooks;
  hooks.on_loop_failure = &on_loop_failure;
  if (work.frame_test_hooks) work.frame_test_hooks(hooks);
  HttpServer server(work.endpoints, tools, std::move(hooks));
  for (const auto& line : banner_lines(VERSION, machine_name(), tools)) say(line);

  interrupt_commands_hook = work.interrupt_commands;
  start_signal_thread(&on_end_signal);

  std::string error;
  const int listen_fd = open_listen_socket(error);
  if (listen_fd < 0 || !server.start(listen_fd, error)) {
    ending_status = 1;
    complain(error);
    // Nothing was served: an interrupt that came while starting does not
    // stand in the way of the shutdown sequence.
    work.allow_commands_through(interrupts_so_far());
    work.shutdown(tools);
    return 1;
  }
  // Under the service manager (Type=notify): the agent serves from now on.
  if (!service_manager::notify_ready(error)) {
    for (char& c : error) c = c == '\n' ? ' ' : c;
    complain("Cannot tell the service manager that the agent serves (NOTIFY_SOCKET is set): " +
             error);
  }
  if (work.serving) work.serving(tools);

  {
    auto& request = end_request();
    std::unique_lock lock(request.mutex);
    request.arrived.wait(lock, [&] { return request.signals > 0 || request.loop_failed; });
  }
  if (work.ending) work.ending();
  server.stop();
  // The first interrupt (and a loop failure's) is spent on leaving the
  // server; commands may run for the shutdown sequence unless another end
  // signal came meanwhile.
  work.allow_commands_through(interrupts_spent_on_stopping());
  work.shutdown(tools);
  return 0;
}

}  // namespace quorbel
