/*
 * Runs a real dunst on a given bus and turns its printed output into notifications that a test can
 * compare. The constructor starts the process group and polls the bus until the notification name
 * has an owner; stop() ends the group. Output goes to a file that printed() reads anew each time,
 * and notifications() parses that text from the start.
 */
#include "dunst.hpp"

#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <regex>
#include <stdexcept>
#include <thread>

#include "bus_standins.hpp"
#include "command.hpp"
#include "files.hpp"
#include "process.hpp"

namespace quorbel::testing {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// The text of `block` between `from` and the next `to`, from `at` on; the
// place after it is left in `at`. Empty when either is missing.
std::string field(const std::string& block, std::size_t& at, const std::string& from,
                  const std::string& to) {
  const auto start = block.find(from, at);
  if (start == std::string::npos) return {};
  const auto end = block.find(to, start + from.size());
  if (end == std::string::npos) return {};
  // Leaves `at` on the start of `to`, not past it; a miss leaves it unchanged. With "id: 'a'" and
  // a newline, from "id: '" to "'", the result is "a" and `at` is 6.
  at = end;
  return block.substr(start + from.size(), end - start - from.size());
}

}  // namespace

std::string Dunst::missing() {
  for (const char* program : {"dunst", "dunstctl", "xvfb-run", "Xvfb", "xauth"}) {
    if (!find_program(program)) return program;
  }
  return {};
}

Dunst::Dunst(const std::string& bus_address, const fs::path& folder)
    : bus_address_(bus_address), out_(folder / "dunst.out") {
  const fs::path err = folder / "dunst.err";
  // The group of its own lets stop() signal xvfb-run together with its children.
  pid_ = start_program({"xvfb-run", "--auto-servernum", "dunst", "-print"}, out_, err,
                       {.env = {"DBUS_SESSION_BUS_ADDRESS=" + bus_address}, .own_group = true});
  BusClient client(bus_address);
  const auto deadline = std::chrono::steady_clock::now() + 20s;
  while (!client.has_owner("org.freedesktop.Notifications")) {
    if (std::chrono::steady_clock::now() > deadline) {
      const std::string said = read_file(err);
      // Needed here because the destructor does not run when the constructor throws.
      stop();
      throw std::runtime_error("dunst did not start: " + said);
    }
    std::this_thread::sleep_for(10ms);
  }
}

Dunst::~Dunst() {
  stop();
}

void Dunst::stop() {
  // Makes a second call harmless, and keeps kill() from getting a pid that was never set.
  if (pid_ <= 0) return;
  // The negative pid signals the whole group; waitpid then reaps its leader and blocks until that
  // has ended.
  kill(-pid_, SIGTERM);
  int status = 0;
  waitpid(pid_, &status, 0);
  pid_ = -1;
}

std::string Dunst::dunstctl(const std::vector<std::string>& words) const {
  std::vector<std::string> argv = {"dunstctl"};
  argv.insert(argv.end(), words.begin(), words.end());
  const auto run = run_command(argv, 10s, {.env = {"DBUS_SESSION_BUS_ADDRESS=" + bus_address_}});
  // The output keeps its line end, so a count of one is "1\n". A failure comes back as text, which
  // makes it show in a test's comparison.
  return run.ok() ? run.out : "dunstctl failed: " + run.err;
}

std::string Dunst::printed() const {
  return read_file(out_);
}

std::vector<PrintedNotification> Dunst::notifications() const {
  // Each comes as a block of "\tname: value" lines, text values quoted; the
  // body may hold lines of its own, so it ends where the icon's line begins.
  static const std::regex id(R"(\n\s*id: (\d+)\n)");
  const std::string text = printed();
  std::vector<PrintedNotification> found;
  std::size_t at = 0;
  for (;;) {
    PrintedNotification notification;
    const auto start = text.find("appname: '", at);
    if (start == std::string::npos) break;
    // Stays on the label, since field() looks for it again. The fields are then read in the order
    // dunst prints them, each search starting where the last ended.
    at = start;
    notification.appname = field(text, at, "appname: '", "'\n");
    notification.summary = field(text, at, "summary: '", "'\n");
    notification.body = field(text, at, "body: '", "'\n\ticon: ");
    std::smatch number;
    // The id comes after the fields above, so a block without one is left out and picked up by a
    // later call.
    if (!std::regex_search(text.cbegin() + static_cast<std::ptrdiff_t>(at), text.cend(), number,
                           id)) {
      break;  // not all printed yet
    }
    notification.id = number[1];
    // The match's position counts from `at`: with `at` 100, position 40 and length 9, the next
    // search starts at 149.
    at += static_cast<std::size_t>(number.position(0) + number.length(0));
    found.push_back(std::move(notification));
  }
  return found;
}

}  // namespace quorbel::testing
