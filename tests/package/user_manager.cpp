#include "user_manager.hpp"

#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <stdexcept>
#include <thread>

#include "accounts.hpp"
#include "agent_fixture.hpp"
#include "files.hpp"

namespace quorbel::testing {

namespace {

const fs::path SCRIPT = QUORBEL_LOGIN_NAMESPACE;
const fs::path SYSTEMD = "/usr/lib/systemd/systemd";

// `argv` in a mount namespace of its own, whose mounts reach no other.
std::vector<std::string> in_own_namespace(std::vector<std::string> argv) {
  std::vector<std::string> full = {"unshare", "--mount", "--propagation", "private"};
  full.insert(full.end(), argv.begin(), argv.end());
  return full;
}

CommandResult checked(const std::vector<std::string>& argv) {
  const CommandResult result = run_command(argv, 60s);
  if (!result.ok()) {
    throw std::runtime_error(argv.front() + " " + argv[1] + " failed: " + result.err);
  }
  return result;
}

std::string without_last_newline(std::string text) {
  if (!text.empty() && text.back() == '\n') text.pop_back();
  return text;
}

}  // namespace

std::optional<std::string> why_no_user_manager() {
  if (!can_change_account()) {
    return "the tests do not run as root, and a user manager here needs a mount namespace, "
           "cgroups and another account";
  }
  for (const std::string program : {"unshare", "nsenter", "setpriv"}) {
    if (!find_program(program)) return program + " (util-linux) is not installed";
  }
  if (access(SYSTEMD.c_str(), X_OK) != 0) return SYSTEMD.string() + " (systemd) is not installed";
  const CommandResult probe = run_command(in_own_namespace({"true"}), 30s);
  if (!probe.ok()) return "no mount namespace of the test's own: unshare says " + probe.err;
  return std::nullopt;
}

InstalledPackage::InstalledPackage(const fs::path& deb) {
  std::string pattern = (fs::temp_directory_path() / "quorbel-login-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  root_ = pattern;
  // The accounts reach their own folders in it.
  fs::permissions(root_, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                             fs::perms::others_read | fs::perms::others_exec);
  unpacked_ = root_ / "unpacked";
  control_ = root_ / "control";
  state_ = root_ / "state";
  checked({"dpkg-deb", "--extract", deb.string(), unpacked_.string()});
  checked({"dpkg-deb", "--control", deb.string(), control_.string()});
}

InstalledPackage::~InstalledPackage() {
  std::error_code ignored;
  fs::remove_all(root_, ignored);
}

CommandResult InstalledPackage::configure() const {
  return run_command(in_own_namespace({SCRIPT.string(), "install", unpacked_.string(),
                                       state_.string(), control_.string()}),
                     120s);
}

std::vector<std::pair<std::string, std::string>> InstalledPackage::user_unit_links() const {
  std::vector<std::pair<std::string, std::string>> links;
  const fs::path etc = state_ / "etc-systemd-user";
  if (!fs::exists(etc)) return links;
  for (const auto& entry : fs::recursive_directory_iterator(etc)) {
    if (entry.is_symlink()) {
      links.emplace_back(fs::relative(entry.path(), etc).string(),
                         fs::read_symlink(entry.path()).string());
    }
  }
  std::sort(links.begin(), links.end());
  return links;
}

fs::path InstalledPackage::folder_of(uid_t uid, const std::string& name) const {
  const fs::path folder = root_ / (std::to_string(uid) + "-" + name);
  if (fs::create_directory(folder)) {
    fs::permissions(folder, fs::perms::owner_all);
    if (chown(folder.c_str(), uid, uid) != 0) {
      throw std::runtime_error("cannot give " + folder.string() + " to uid " + std::to_string(uid));
    }
  }
  return folder;
}

UserManager::UserManager(const InstalledPackage& package, uid_t uid, std::vector<std::string> env)
    : uid_(uid) {
  static std::atomic<int> count{0};
  const std::string number = std::to_string(++count);
  home_ = package.folder_of(uid, "home");
  // Each login's own, as logind makes it.
  runtime_ = package.folder_of(uid, "runtime-" + number);
  cgroup_ = "quorbel-login-" + std::to_string(getpid()) + "-" + number;
  std::vector<std::string> argv = in_own_namespace(
      {SCRIPT.string(), "login", package.unpacked().string(), package.state().string(), cgroup_,
       std::to_string(uid), "HOME=" + home_.string(), "XDG_RUNTIME_DIR=" + runtime_.string(),
       "PATH=/usr/bin:/bin"});
  argv.insert(argv.end(), env.begin(), env.end());
  // unshare, the script and setpriv each replace themselves: the pid is the
  // manager's.
  out_ = package.root() / ("manager-" + number + ".out");
  err_ = package.root() / ("manager-" + number + ".err");
  pid_ = start_program(argv, out_, err_);
  running_ = true;
}

UserManager::~UserManager() {
  try {
    end();
  } catch (...) {
  }
}

CommandResult UserManager::systemctl(const std::vector<std::string>& args) const {
  std::vector<std::string> command = as_account(uid_, {"systemctl", "--user"});
  command.insert(command.end(), args.begin(), args.end());
  // In the manager's mount namespace: the machine as booted with systemd,
  // the package installed.
  std::vector<std::string> argv = {"nsenter",
                                   "--target",
                                   std::to_string(pid_),
                                   "--mount",
                                   "env",
                                   "-i",
                                   "HOME=" + home_.string(),
                                   "XDG_RUNTIME_DIR=" + runtime_.string(),
                                   "PATH=/usr/bin:/bin"};
  argv.insert(argv.end(), command.begin(), command.end());
  return run_command(argv, 20s);
}

std::string UserManager::systemctl_says(const std::vector<std::string>& args) const {
  return without_last_newline(systemctl(args).out);
}

std::string UserManager::wait_until_up(std::chrono::milliseconds limit) const {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  std::string said;
  for (;;) {
    siginfo_t info{};
    // Peeks: the manager is not reaped here.
    const bool gone =
        waitid(P_PID, pid_, &info, WEXITED | WNOHANG | WNOWAIT) != 0 || info.si_pid != 0;
    if (gone) return "(the manager ended) " + said;
    const CommandResult state = systemctl({"is-system-running"});
    said = without_last_newline(state.out.empty() ? state.err : state.out);
    if (said == "running" || said == "degraded") return said;
    if (std::chrono::steady_clock::now() > deadline) return said;
    std::this_thread::sleep_for(100ms);
  }
}

std::string UserManager::log() const {
  return read_file(out_) + read_file(err_);
}

bool UserManager::ended(std::chrono::milliseconds limit) {
  if (!running_) return true;
  running_ = !eventually(
      [&] {
        int status = 0;
        return waitpid(pid_, &status, WNOHANG) == pid_;
      },
      limit);
  return !running_;
}

bool UserManager::end() {
  if (cleaned_) return false;
  bool asked = false;
  if (running_) {
    asked = systemctl({"exit"}).ok() && ended(20s);
    if (running_) kill(pid_, SIGTERM);
    if (!ended(20s)) kill(pid_, SIGKILL);
    ended(10s);
  }
  // Whatever is left in its cgroups is killed there, and that is a failure.
  const CommandResult clean =
      run_command(in_own_namespace({SCRIPT.string(), "clean", cgroup_}), 60s);
  cleaned_ = true;
  return asked && clean.ok();
}

}  // namespace quorbel::testing
