#include "command.hpp"

#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "files.hpp"

namespace quorbel::testing {

namespace fs = std::filesystem;

CommandResult run_command(const std::vector<std::string>& argv, std::chrono::milliseconds limit,
                          StartOptions options) {
  if (argv.empty()) throw std::invalid_argument("run_command: no program");
  std::string pattern = (fs::temp_directory_path() / "quorbel-command-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  const fs::path dir = pattern;
  const fs::path out_file = dir / "out";
  const fs::path err_file = dir / "err";

  pid_t pid = -1;
  try {
    options.own_group = true;
    pid = start_program(argv, out_file, err_file, options);
  } catch (...) {
    std::error_code ignored;
    fs::remove_all(dir, ignored);
    throw;
  }

  // Waits without reaping, so that the group's id stays this child's until
  // the rest of the group has been killed.
  CommandResult result;
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    siginfo_t info{};
    if (waitid(P_PID, pid, &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == pid) {
      result.finished = true;
      break;
    }
    if (std::chrono::steady_clock::now() > deadline) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  kill(-pid, SIGKILL);
  int raw = 0;
  while (waitpid(pid, &raw, 0) < 0 && errno == EINTR) {
  }
  result.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -WTERMSIG(raw);
  result.out = read_file(out_file);
  result.err = read_file(err_file);
  std::error_code ignored;
  fs::remove_all(dir, ignored);
  return result;
}

std::optional<fs::path> find_program(const std::string& program) {
  const char* path = std::getenv("PATH");
  std::istringstream dirs(path != nullptr ? path : "/usr/bin:/bin");
  for (std::string dir; std::getline(dirs, dir, ':');) {
    if (dir.empty()) continue;
    const fs::path candidate = fs::path(dir) / program;
    if (fs::is_regular_file(candidate) && access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return std::nullopt;
}

}  // namespace quorbel::testing
