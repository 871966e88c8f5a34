// Runs the built agent from a temporary tools folder and talks to it over
// real HTTP. Port 8004 is fixed, so an agent is only started while this
// process holds a lock that every test process on the machine takes.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace quorbel::testing {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A temporary tools folder with a copy of the agent and fake tools.
class ToolsFolder {
 public:
  // `name` is the folder's last component (it may hold blanks).
  explicit ToolsFolder(const std::string& name = "tools");
  ~ToolsFolder();
  ToolsFolder(const ToolsFolder&) = delete;
  ToolsFolder& operator=(const ToolsFolder&) = delete;

  const fs::path& dir() const { return dir_; }
  // A scratch folder beside the tools folder, for records the fake tools write.
  const fs::path& scratch() const { return scratch_; }
  fs::path agent() const { return dir_ / "quorbel-agent"; }
  fs::path adb() const { return dir_ / "from-Android-SDK" / "platform-tools" / "adb"; }

  // Writes an executable POSIX sh script at `relative` below the tools folder.
  void write_script(const std::string& relative, const std::string& body) const;
  // The fake adb: records each call's arguments, NUL-separated, one call per
  // line of `adb.calls`, then runs `body`.
  void fake_adb(const std::string& body) const;
  // A fake emulator script (run-emulator, reset-emulator or kill-emulator)
  // that records that it ran into `<name>.calls`, then runs `body`.
  void fake_script(const std::string& name, const std::string& body) const;
  // The shipped adb wrapper, copied from the source tree.
  void real_adb_wrapper() const;
  // Lets an agent run as `uid` use the folder: the temporary folder is made
  // readable to all (mkdtemp makes it the creator's alone), and the scratch
  // folder, with the fake tools' records made so far, becomes uid's.
  void open_to(uid_t uid) const;

  // The calls a fake tool recorded, each as its list of arguments.
  std::vector<std::vector<std::string>> calls(const std::string& tool) const;

 private:
  fs::path root_;
  fs::path dir_;
  fs::path scratch_;
};

struct HttpReply {
  long status = 0;                             // 0: no reply (connection closed or refused)
  std::map<std::string, std::string> headers;  // names in lower case
  std::string body;
  bool has(const std::string& name) const { return headers.count(name) != 0; }
  std::string header(const std::string& name) const;
};

// One request over a fresh connection.
HttpReply http(const std::string& method, const std::string& path,
               const std::vector<std::string>& headers = {}, const std::string& body = {},
               std::chrono::milliseconds timeout = 60s);
inline HttpReply get(const std::string& path) {
  return http("GET", path);
}

// A raw TCP connection to the agent.
int connect_to_agent();
// Connects `fd`, a TCP socket of IPv4 made elsewhere (by another account), to
// the agent and returns it.
int connect_to_agent(int fd);

// The built agent, running.
class Agent {
 public:
  struct Options {
    fs::path program;                     // path to start it by (absolute or relative)
    std::optional<fs::path> working_dir;  // the child's working directory
    // NAME=value added to the environment. DBUS_SESSION_BUS_ADDRESS and
    // XDG_RUNTIME_DIR are made empty unless named here: no session bus.
    std::vector<std::string> extra_env;
    bool wait_until_serving = true;
    // Standard output on this descriptor (a pipe's end, say) rather than
    // into a file that out() reads; -1: the file.
    int output_fd = -1;
    // Runs it as this account (through setpriv, its group the same, no
    // others); none: as this process's.
    std::optional<uid_t> account = std::nullopt;
  };
  explicit Agent(const ToolsFolder& tools);
  Agent(const ToolsFolder& tools, Options options);
  ~Agent();
  Agent(const Agent&) = delete;
  Agent& operator=(const Agent&) = delete;

  pid_t pid() const { return pid_; }
  // Sends the signal and waits for the end; returns the exit status, or the
  // negative signal number, or nothing when it did not end in time.
  std::optional<int> stop(int signal_number, std::chrono::milliseconds limit = 20s);
  // Waits for the agent to end by itself.
  std::optional<int> wait(std::chrono::milliseconds limit = 20s);
  bool running();

  std::string out() const;  // what it wrote on standard output so far
  // What it wrote on standard error so far, less the line in which an agent
  // run as root (as the tests run) says at start that only root's programs
  // may use it.
  std::string err() const;
  // All it wrote on standard error so far.
  std::string whole_err() const;
  std::vector<std::string> out_lines() const;
  // Waits until standard output holds `text`.
  bool wait_for_out(const std::string& text, std::chrono::milliseconds limit = 20s) const;

 private:
  fs::path out_file_;
  fs::path err_file_;
  pid_t pid_ = -1;
  int exit_status_ = 0;
  bool ended_ = false;
};

// Holds the machine-wide lock for port 8004 and checks that the port is free.
// Every test that starts an agent holds one for its whole run.
class PortLock {
 public:
  PortLock();
  ~PortLock();
  PortLock(const PortLock&) = delete;
  PortLock& operator=(const PortLock&) = delete;

 private:
  int fd_;
};

// Percent-encodes every byte but unreserved ones, as encodeURIComponent does for ASCII.
std::string url_encode(const std::string& text);
// Checks that the agent's shutdown sequence ran once, whole and alone: after
// the banner, "Killed emulator" then "Killed adb", with the kill script and
// adb kill-server each run once (both fakes ending with status 0).
void expect_shutdown_ran_once(const Agent& agent, const ToolsFolder& tools);
// The same for an agent that ran adb before: adb kill-server is adb's last
// call, and its only one.
void expect_shutdown_ran_once_last(const Agent& agent, const ToolsFolder& tools);

// The agent's environment with the preloaded library that refuses `denied`
// ("netlink", "tcp-table" or both; see tests/support/deny_lookups.cpp).
std::vector<std::string> denying_lookups(const std::string& denied);

// Polls `check` every 10 ms until it holds or the limit passes.
bool eventually(const std::function<bool()>& check, std::chrono::milliseconds limit = 20s);

}  // namespace quorbel::testing
