/*
 * Runs a dbus-daemon for one test from a configuration written into a fresh temporary folder. The
 * constructor returns only once the daemon has printed its address, so clients can connect
 * straight away. The destructor stops the daemon before removing the folder that holds its files.
 */
#include "private_bus.hpp"

#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <chrono>
#include <stdexcept>
#include <thread>

#include "files.hpp"
#include "process.hpp"

namespace quorbel::testing {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

fs::path temporary_folder() {
  std::string pattern = (fs::temp_directory_path() / "quorbel-bus-XXXXXX").string();
  // mkdtemp replaces the X's in place, so pattern holds the real folder name afterwards.
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  return pattern;
}

}  // namespace

PrivateBus::PrivateBus() : PrivateBus(Options{}) {}

PrivateBus::PrivateBus(Options options) : folder_(temporary_folder()) {
  socket_ = options.socket.value_or(folder_ / "bus");
  std::string config =
      "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
      " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
      "<busconfig>\n"
      "  <type>session</type>\n"
      "  <listen>unix:path=" +
      socket_.string() +
      "</listen>\n"
      "  <auth>EXTERNAL</auth>\n";
  // Without this element the configuration names no service folder, so the bus has nothing to
  // start on demand.
  if (options.service_dir)
    config += "  <servicedir>" + options.service_dir->string() + "</servicedir>\n";
  config +=
      "  <policy context=\"default\">\n"
      "    <allow send_destination=\"*\" eavesdrop=\"true\"/>\n"
      "    <allow eavesdrop=\"true\"/>\n"
      "    <allow own=\"*\"/>\n"
      "  </policy>\n"
      "</busconfig>\n";
  write_file(folder_ / "bus.conf", config);
  const fs::path out = folder_ / "daemon.out";
  // With --nofork the started process stays the daemon itself, so pid_ is the one to signal and
  // reap.
  pid_ = start_program({"dbus-daemon", "--config-file=" + (folder_ / "bus.conf").string(),
                        "--nofork", "--print-address=1"},
                       out, folder_ / "daemon.err");
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  for (;;) {
    const std::string printed = read_file(out);
    const auto end = printed.find('\n');
    // The newline shows that the address is complete; a read before it could catch an empty or
    // half-written file.
    if (end != std::string::npos) {
      address_ = printed.substr(0, end);
      break;
    }
    if (std::chrono::steady_clock::now() > deadline) {
      // A constructor that throws gets no destructor call, so the daemon has to be ended here.
      stop();
      throw std::runtime_error("dbus-daemon did not start: " + read_file(folder_ / "daemon.err"));
    }
    std::this_thread::sleep_for(10ms);
  }
}

PrivateBus::~PrivateBus() {
  stop();
  std::error_code ignored;
  fs::remove_all(folder_, ignored);
}

void PrivateBus::stop() {
  // Makes a second call harmless, such as the destructor's after a test's own stop(); kill with -1
  // would signal every process it may.
  if (pid_ <= 0) return;
  kill(pid_, SIGTERM);
  int status = 0;
  waitpid(pid_, &status, 0);
  pid_ = -1;
  // dbus-daemon leaves its socket behind.
  std::error_code ignored;
  // A socket given in the options may lie outside folder_, where the destructor's cleanup would
  // not reach it.
  fs::remove(socket_, ignored);
}

}  // namespace quorbel::testing
