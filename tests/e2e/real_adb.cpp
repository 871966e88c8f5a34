#include "real_adb.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <regex>
#include <sstream>
#include <stdexcept>

#include "agent_fixture.hpp"
#include "files.hpp"
#include "net.hpp"
#include "process.hpp"

namespace quorbel::testing {

namespace {

using standin::loopback;

// Reaps the child if it has ended: its exit status or negative signal number.
std::optional<int> reaped(pid_t pid) {
  int raw = 0;
  if (waitpid(pid, &raw, WNOHANG) != pid) return std::nullopt;
  return WIFEXITED(raw) ? WEXITSTATUS(raw) : -WTERMSIG(raw);
}

fs::path temporary_folder(const std::string& name) {
  std::string pattern = (fs::temp_directory_path() / (name + "-XXXXXX")).string();
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  return pattern;
}

}  // namespace

bool port_listening(uint16_t port) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const sockaddr_in address = loopback(port);
  const bool connected =
      connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
  close(fd);
  return connected;
}

std::string round_trip(uint16_t port, const std::string& bytes) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const sockaddr_in address = loopback(port);
  if (connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    close(fd);
    return "(cannot connect to port " + std::to_string(port) + ")";
  }
  // Writing and reading side by side: the bytes may be more than the
  // buffers on the way hold.
  std::string back;
  std::size_t sent = 0;
  char buffer[65536];
  while (back.size() < bytes.size()) {
    pollfd ready{fd, static_cast<short>(POLLIN | (sent < bytes.size() ? POLLOUT : 0)), 0};
    if (poll(&ready, 1, 20000) <= 0) break;  // 20 s without progress
    if (ready.revents & POLLOUT) {
      const ssize_t n =
          send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
      if (n < 0 && errno != EAGAIN) break;
      if (n > 0) sent += static_cast<std::size_t>(n);
    }
    if (ready.revents & (POLLIN | POLLHUP | POLLERR)) {
      const ssize_t n = recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
      if (n == 0 || (n < 0 && errno != EAGAIN)) break;
      if (n > 0) back.append(buffer, static_cast<std::size_t>(n));
    }
  }
  close(fd);
  return back;
}

std::vector<std::string> file_lines(const fs::path& path) {
  std::vector<std::string> lines;
  std::istringstream text(read_file(path));
  for (std::string line; std::getline(text, line);) lines.push_back(line);
  return lines;
}

bool process_gone(pid_t pid) {
  if (kill(pid, 0) != 0) return errno == ESRCH;
  const std::string stat = read_file("/proc/" + std::to_string(pid) + "/stat");
  const auto paren = stat.rfind(')');
  return paren != std::string::npos && stat.size() > paren + 2 && stat[paren + 2] == 'Z';
}

AdbSandbox::AdbSandbox() : root_(temporary_folder("quorbel-adb")), port_(free_port()) {
  fs::create_directories(root_ / "home");
  fs::create_directories(root_ / "tmp");
}

AdbSandbox::~AdbSandbox() {
  adb({"kill-server"});
  eventually([&] { return !port_listening(port_); }, 10s);
  std::error_code ignored;
  fs::remove_all(root_, ignored);
}

std::vector<std::string> AdbSandbox::env() const {
  return {"ANDROID_ADB_SERVER_PORT=" + std::to_string(port_), "HOME=" + (root_ / "home").string(),
          "TMPDIR=" + (root_ / "tmp").string()};
}

CommandResult AdbSandbox::adb(const std::vector<std::string>& args) const {
  std::vector<std::string> argv = {(fs::path(QUORBEL_SCRIPTS_DIR) / "adb").string()};
  argv.insert(argv.end(), args.begin(), args.end());
  // The adb server that a call starts runs in a session of its own, so it
  // outlives the call's process group.
  return run_command(argv, 60s, {.env = env()});
}

std::vector<std::string> AdbSandbox::devices() const {
  std::vector<std::string> serials;
  std::istringstream lines(adb({"devices"}).out);
  for (std::string line; std::getline(lines, line);) {
    std::istringstream words(line);
    std::string serial, state;
    if (words >> serial >> state && state == "device") serials.push_back(serial);
  }
  return serials;
}

bool AdbSandbox::wait_for_device(const std::string& serial, bool present,
                                 std::chrono::milliseconds limit) const {
  return eventually(
      [&] {
        const CommandResult ran = adb({"devices"});
        const bool listed = ran.out.find(serial + "\t") != std::string::npos;
        if (!present) return !listed;
        return ran.out.find(serial + "\tdevice\n") != std::string::npos;
      },
      limit);
}

Standin::Standin(const fs::path& dir, const std::vector<std::string>& args,
                 const std::vector<std::string>& env)
    : log_(dir / "commands.log"), out_(dir / "standin.out"), err_(dir / "standin.err") {
  std::vector<std::string> argv = {QUORBEL_STANDIN_BINARY, "--log", log_.string()};
  argv.insert(argv.end(), args.begin(), args.end());
  pid_ = start_program(argv, out_, err_, {.env = env});
  static const std::regex READY("quorbel-standin: console ([0-9]+), adb");
  const bool ready = eventually([&] {
    const std::string out = read_file(out_);
    if (std::smatch match; std::regex_search(out, match, READY)) {
      console_port_ = static_cast<uint16_t>(std::stoi(match[1]));
      return true;
    }
    return wait(0ms).has_value();
  });
  if (!ready || ended_) {
    throw std::runtime_error("the stand-in did not start; its standard error: " + err());
  }
}

Standin::~Standin() {
  if (!stop(SIGTERM)) {
    kill(pid_, SIGKILL);
    wait();
  }
}

std::string Standin::err() const {
  return read_file(err_);
}

std::optional<int> Standin::wait(std::chrono::milliseconds limit) {
  if (!ended_ && !eventually(
                     [&] {
                       const auto status = reaped(pid_);
                       if (status) status_ = *status;
                       return status.has_value();
                     },
                     limit)) {
    return std::nullopt;
  }
  ended_ = true;
  return status_;
}

std::optional<int> Standin::stop(int signal_number, std::chrono::milliseconds limit) {
  if (!ended_) kill(pid_, signal_number);
  return wait(limit);
}

}  // namespace quorbel::testing
