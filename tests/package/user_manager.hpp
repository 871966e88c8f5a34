// Real systemd user managers, as a login starts one, over the package
// installed as its postinst installs it: all in mount namespaces of their own
// (tests/package/login_namespace), so that nothing of the machine's
// /usr, /etc/systemd/user, /var/lib/systemd, /run/systemd or cgroups changes
// but the cgroups that each manager is given and that are removed again.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "command.hpp"

namespace quorbel::testing {

// Why this machine cannot run a user manager here (not root, no unshare, no
// mount namespace, no systemd), or nothing when it can.
std::optional<std::string> why_no_user_manager();

// The package unpacked and installed for the user managers: its files over
// /usr, and what its postinst leaves in /etc/systemd/user and
// /var/lib/systemd, in a temporary folder of its own.
class InstalledPackage {
 public:
  // Unpacks `deb` (files and maintainer scripts); installs nothing yet.
  explicit InstalledPackage(const std::filesystem::path& deb);
  ~InstalledPackage();
  InstalledPackage(const InstalledPackage&) = delete;
  InstalledPackage& operator=(const InstalledPackage&) = delete;

  // Runs the package's postinst as dpkg does once the files are unpacked
  // (`postinst configure`), in a mount namespace where the files lie over
  // /usr.
  CommandResult configure() const;
  // The links below /etc/systemd/user, relative to it ("default.target.wants/
  // x.service"), each with where it points.
  std::vector<std::pair<std::string, std::string>> user_unit_links() const;

  const std::filesystem::path& root() const { return root_; }
  const std::filesystem::path& unpacked() const { return unpacked_; }
  const std::filesystem::path& state() const { return state_; }
  // A folder of the account's own (0700), for its home and runtime folders.
  std::filesystem::path folder_of(uid_t uid, const std::string& name) const;

 private:
  std::filesystem::path root_;
  std::filesystem::path unpacked_;
  std::filesystem::path control_;
  std::filesystem::path state_;
};

// One login's user manager: systemd --user as `uid`, with a fresh runtime
// folder (XDG_RUNTIME_DIR) and the account's home, and no session bus
// address. Ended, and its cgroups removed, by end() or at destruction.
class UserManager {
 public:
  // `env`: NAME=value added to the manager's environment, which its
  // services get.
  UserManager(const InstalledPackage& package, uid_t uid, std::vector<std::string> env);
  ~UserManager();
  UserManager(const UserManager&) = delete;
  UserManager& operator=(const UserManager&) = delete;

  pid_t pid() const { return pid_; }
  // `systemctl --user ARGS` as the account, in the manager's namespace.
  CommandResult systemctl(const std::vector<std::string>& args) const;
  // What `systemctl --user ARGS` printed, less the last newline.
  std::string systemctl_says(const std::vector<std::string>& args) const;
  // Waits until `systemctl --user is-system-running` says running or
  // degraded, or the manager ends, or the limit; returns what it said last.
  std::string wait_until_up(std::chrono::milliseconds limit = std::chrono::seconds(10)) const;
  // The manager's own output so far.
  std::string log() const;

  // Asks it to exit (systemctl --user exit), then SIGTERM, then SIGKILL, each
  // with a deadline; then removes its cgroups. True when it ended on the
  // first request and its cgroups held no process any more.
  bool end();

 private:
  bool ended(std::chrono::milliseconds limit);

  uid_t uid_;
  std::filesystem::path home_;
  std::filesystem::path runtime_;
  std::string cgroup_;
  std::filesystem::path out_;
  std::filesystem::path err_;
  pid_t pid_ = -1;
  bool running_ = false;
  bool cleaned_ = false;
};

}  // namespace quorbel::testing
