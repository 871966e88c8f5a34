// The agent's stops and an adb server of another account: Debian's adb
// server, run through setpriv as nobody on a port of its own, is left running
// by /reset/, by Ctrl-C and by an agent that could not listen, each of which
// says so once; a server of the agent's own account is stopped as ever. The
// tools folder's adb records its calls and runs Debian's adb.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "account_listener.hpp"
#include "accounts.hpp"
#include "agent_fixture.hpp"
#include "files.hpp"
#include "process.hpp"
#include "real_adb.hpp"

namespace quorbel::testing {
namespace {

// Debian's adb server in the foreground (`adb nodaemon server`), as `uid` or
// as this test's own account, with a home of its own; ended by its pid.
class AdbServerOf {
 public:
  AdbServerOf(std::optional<uid_t> uid, const fs::path& scratch) : port_(free_port()) {
    std::string pattern = (fs::temp_directory_path() / "quorbel-adb-home-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    home_ = pattern;
    if (uid && chown(home_.c_str(), *uid, *uid) != 0) throw std::runtime_error("chown failed");
    std::vector<std::string> argv = {"/usr/bin/adb", "-P", std::to_string(port_), "nodaemon",
                                     "server"};
    if (uid) argv = as_account(*uid, argv);
    pid_ = start_program(
        argv, scratch / "adb-server.out", scratch / "adb-server.err",
        {.env = {"HOME=" + home_.string(), "TMPDIR=" + home_.string()}, .working_dir = "/"});
    if (!eventually([&] { return port_listening(port_) || ended(); }) || ended()) {
      throw std::runtime_error("the adb server did not start: " +
                               read_file(scratch / "adb-server.err"));
    }
  }
  ~AdbServerOf() {
    if (!ended()) kill(pid_, SIGKILL);
    eventually([&] { return ended(); });
    std::error_code ignored;
    fs::remove_all(home_, ignored);
  }
  AdbServerOf(const AdbServerOf&) = delete;
  AdbServerOf& operator=(const AdbServerOf&) = delete;

  std::uint16_t port() const { return port_; }
  // It has ended (and is reaped).
  bool ended() {
    if (!ended_ && waitpid(pid_, nullptr, WNOHANG) == pid_) ended_ = true;
    return ended_;
  }

 private:
  std::uint16_t port_;
  fs::path home_;
  pid_t pid_ = -1;
  bool ended_ = false;
};

class AdbServerAccounts : public ::testing::Test {
 protected:
  PortLock port;
};

// One of the agent's stops: it runs the agent (with `env`) and stops it.
struct Stop {
  const char* what;
  std::function<void(const ToolsFolder&, const std::vector<std::string>&,
                     const std::function<void(const Agent&)>&)>
      run;
};

const Stop STOPS[] = {
    {"/reset/",
     [](const ToolsFolder& tools, const std::vector<std::string>& env, const auto& check) {
       Agent agent(tools, {tools.agent(), {}, env, true});
       EXPECT_EQ(get("/reset/").status, 200);
       check(agent);
     }},
    {"Ctrl-C",
     [](const ToolsFolder& tools, const std::vector<std::string>& env, const auto& check) {
       Agent agent(tools, {tools.agent(), {}, env, true});
       EXPECT_EQ(agent.stop(SIGINT), std::optional<int>(0));
       check(agent);
     }},
    {"an agent that could not listen",
     [](const ToolsFolder& tools, const std::vector<std::string>& env, const auto& check) {
       AccountListener holder(std::nullopt, 8004, "", tools.scratch());
       Agent agent(tools, {tools.agent(), {}, env, false});
       EXPECT_EQ(agent.wait(), std::optional<int>(1));
       check(agent);
     }},
};

std::size_t count_lines(const Agent& agent, const std::string& line) {
  const auto lines = agent.out_lines();
  return static_cast<std::size_t>(std::count(lines.begin(), lines.end(), line));
}

TEST_F(AdbServerAccounts, StopsLeaveAnotherAccountsServerRunningAndSaySo) {
  for (const Stop& stop : STOPS) {
    for (const bool other : {true, false}) {
      SCOPED_TRACE(std::string(stop.what) + (other ? ", nobody's server" : ", the agent's own"));
      ToolsFolder tools;
      tools.fake_adb("exec /usr/bin/adb \"$@\"\n");
      tools.fake_script("kill-emulator", "exit 0\n");
      AdbServerOf server(other ? std::optional<uid_t>(NOBODY_UID) : std::nullopt, tools.scratch());
      const std::vector<std::string> env = {
          "ANDROID_ADB_SERVER_PORT=" + std::to_string(server.port()),
          "HOME=" + tools.scratch().string(), "TMPDIR=" + tools.scratch().string()};
      const std::string left = "Left the adb server on port " + std::to_string(server.port()) +
                               " running: it runs as another account, nobody (uid 65534)";
      stop.run(tools, env, [&](const Agent& agent) {
        if (other) {
          EXPECT_EQ(count_lines(agent, left), 1u) << agent.out();
          EXPECT_EQ(count_lines(agent, "Killed adb"), 0u) << agent.out();
          EXPECT_FALSE(server.ended()) << "nobody's adb server was stopped";
          EXPECT_TRUE(port_listening(server.port())) << "nobody's adb server takes no connection";
        } else {
          EXPECT_EQ(count_lines(agent, "Killed adb"), 1u) << agent.out();
          EXPECT_EQ(count_lines(agent, left), 0u) << agent.out();
          EXPECT_TRUE(eventually([&] { return server.ended(); }))
              << "the agent's own adb server still runs";
        }
      });
    }
  }
}

}  // namespace
}  // namespace quorbel::testing
