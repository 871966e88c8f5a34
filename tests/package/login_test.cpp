// The package's user units under a real systemd user manager, as a login
// starts one: installed by the package's own postinst, the agent runs as soon
// as the manager is up, takes its listening socket from the manager, stays
// off once masked, is left to the first of two people logged in at once, and
// is not started for system accounts. The agent's adb is a fake one, so that
// nothing reaches a real adb server.
#include <pwd.h>
#include <unistd.h>

#include "accounts.hpp"
#include "listening_socket.hpp"
#include "package_fixture.hpp"
#include "user_manager.hpp"

namespace quorbel::testing {
namespace {

const std::string SOCKET = "quorbel-agent.socket";
const std::string SERVICE = "quorbel-agent.service";
constexpr std::uint16_t AGENT_PORT = 8004;
// A person's account (its uid is above the system accounts' range).
constexpr uid_t PERSON = UNASSIGNED_UID;

class PackageLogin : public Package {
 protected:
  void SetUp() override {
    if (const auto why = why_no_user_manager()) {
      GTEST_SKIP() << "cannot run a systemd user manager here: " << *why;
    }
    Package::SetUp();
    if (HasFatalFailure()) return;
    port.emplace();
    package.emplace(deb);
    const CommandResult configured = package->configure();
    ASSERT_TRUE(configured.ok()) << "postinst configure: " << configured.status << "\n"
                                 << configured.out << configured.err;
    scratch.fake_adb("exit 0\n");
    // The person's agent runs the fake adb, which records its calls.
    scratch.open_to(PERSON);
  }

  // The manager's environment, which the agent gets: the fake adb through
  // ANDROID_HOME, and a port of its own should adb start a server all the same.
  std::vector<std::string> agent_env() const {
    return {
        "ANDROID_HOME=" + scratch.adb().parent_path().parent_path().string(),
        "ANDROID_SDK_ROOT=", "ANDROID_ADB_SERVER_PORT=" + std::to_string(40000 + getpid() % 20000)};
  }

  // The pid that the manager names for the agent's service.
  static pid_t agent_pid(const UserManager& manager) {
    const std::string said =
        manager.systemctl_says({"show", "--property=MainPID", "--value", SERVICE});
    return said.empty() ? 0 : static_cast<pid_t>(std::stol(said));
  }

  static HttpReply ping() { return http("GET", "/ping/", {}, {}, 10s); }

  std::optional<PortLock> port;
  std::optional<InstalledPackage> package;
};

bool up(const std::string& state) {
  return state == "running" || state == "degraded";
}

// The postinst links both units for every account, as their [Install]
// sections say: the service into default.target, the socket into
// sockets.target.
TEST_F(PackageLogin, PostinstEnablesBothUnitsForEveryAccount) {
  const std::vector<std::pair<std::string, std::string>> expected = {
      {"default.target.wants/" + SERVICE, "/usr/lib/systemd/user/" + SERVICE},
      {"sockets.target.wants/" + SOCKET, "/usr/lib/systemd/user/" + SOCKET},
  };
  EXPECT_EQ(package->user_unit_links(), expected);
}

// No request comes before the checks: the service runs because the login's
// default.target wants it, and answers.
TEST_F(PackageLogin, AtLoginTheAgentRunsBeforeThePageAsks) {
  UserManager manager(*package, PERSON, agent_env());
  const std::string state = manager.wait_until_up();
  ASSERT_TRUE(up(state)) << state << "\n" << manager.log();
  EXPECT_EQ(manager.systemctl_says({"is-enabled", SOCKET, SERVICE}), "enabled\nenabled");
  EXPECT_EQ(manager.systemctl_says({"is-active", SOCKET, SERVICE}), "active\nactive");
  EXPECT_NE(manager.systemctl_says({"show", "--property=WantedBy", "--value", SERVICE})
                .find("default.target"),
            std::string::npos);
  const HttpReply reply = ping();
  EXPECT_EQ(reply.status, 200);
  EXPECT_EQ(reply.body, ok_reply());
  EXPECT_TRUE(manager.end()) << manager.log();
  EXPECT_FALSE(listening_socket(AGENT_PORT));
}

// The one socket listening on the port is the manager's, and the agent holds
// it too; stopped, the agent is started again by the next request on it.
TEST_F(PackageLogin, TheAgentServesOnTheSocketThatTheManagerHolds) {
  UserManager manager(*package, PERSON, agent_env());
  const std::string state = manager.wait_until_up();
  ASSERT_TRUE(up(state)) << state << "\n" << manager.log();
  const auto listener = listening_socket(AGENT_PORT);
  ASSERT_TRUE(listener) << "nothing listens on 127.0.0.1:8004";
  const pid_t first = agent_pid(manager);
  ASSERT_GT(first, 0);
  EXPECT_TRUE(holds_socket(manager.pid(), *listener));
  EXPECT_TRUE(holds_socket(first, *listener));

  const CommandResult stop = manager.systemctl({"stop", SERVICE});
  ASSERT_TRUE(stop.ok()) << stop.err;
  EXPECT_EQ(manager.systemctl_says({"is-active", SERVICE, SOCKET}), "inactive\nactive");
  EXPECT_EQ(listening_socket(AGENT_PORT), listener);
  // The agent ran its stop, on the fake adb.
  const auto calls = scratch.calls("adb");
  ASSERT_FALSE(calls.empty());
  EXPECT_EQ(calls.back(), std::vector<std::string>{"kill-server"});

  const HttpReply reply = ping();
  EXPECT_EQ(reply.status, 200);
  EXPECT_EQ(reply.body, ok_reply());
  EXPECT_EQ(manager.systemctl_says({"is-active", SERVICE}), "active");
  const pid_t second = agent_pid(manager);
  EXPECT_GT(second, 0);
  EXPECT_NE(second, first);
  EXPECT_TRUE(holds_socket(second, *listener));
  EXPECT_TRUE(manager.end()) << manager.log();
}

// A person cannot disable what the package enabled for every account; masked,
// neither unit runs, now or at the next login, until unmasked and started.
TEST_F(PackageLogin, MaskTurnsBothOffForThisAndLaterLogins) {
  {
    UserManager manager(*package, PERSON, agent_env());
    const std::string state = manager.wait_until_up();
    ASSERT_TRUE(up(state)) << state << "\n" << manager.log();
    EXPECT_EQ(ping().status, 200);
    manager.systemctl({"disable", SOCKET, SERVICE});
    EXPECT_EQ(manager.systemctl_says({"is-enabled", SOCKET, SERVICE}), "enabled\nenabled");

    const CommandResult mask = manager.systemctl({"mask", "--now", SOCKET, SERVICE});
    ASSERT_TRUE(mask.ok()) << mask.err;
    EXPECT_EQ(manager.systemctl_says({"is-active", SOCKET, SERVICE}), "inactive\ninactive");
    EXPECT_EQ(manager.systemctl_says({"is-enabled", SOCKET, SERVICE}), "masked\nmasked");
    EXPECT_FALSE(listening_socket(AGENT_PORT));
    EXPECT_EQ(ping().status, 0);
    EXPECT_TRUE(manager.end()) << manager.log();
  }

  UserManager next(*package, PERSON, agent_env());
  const std::string state = next.wait_until_up();
  ASSERT_TRUE(up(state)) << state << "\n" << next.log();
  EXPECT_EQ(next.systemctl_says({"is-active", SOCKET, SERVICE}), "inactive\ninactive");
  EXPECT_EQ(next.systemctl_says({"is-enabled", SOCKET, SERVICE}), "masked\nmasked");
  EXPECT_FALSE(listening_socket(AGENT_PORT));
  EXPECT_EQ(ping().status, 0);

  // On again, as the manual page says.
  const CommandResult unmask = next.systemctl({"unmask", SOCKET, SERVICE});
  ASSERT_TRUE(unmask.ok()) << unmask.err;
  const CommandResult start = next.systemctl({"start", SERVICE});
  ASSERT_TRUE(start.ok()) << start.err;
  EXPECT_EQ(next.systemctl_says({"is-active", SOCKET, SERVICE}), "active\nactive");
  const HttpReply reply = ping();
  EXPECT_EQ(reply.status, 200);
  EXPECT_EQ(reply.body, ok_reply());
  EXPECT_TRUE(next.end()) << next.log();
}

// Two people logged in at once: the second one's socket cannot listen, and
// that person's programs reach the first one's agent, which refuses them with
// a 403 that names both uids.
TEST_F(PackageLogin, ASecondLoginAtOnceIsRefusedByTheFirstOnesAgent) {
  UserManager first(*package, PERSON, agent_env());
  const std::string first_state = first.wait_until_up();
  ASSERT_TRUE(up(first_state)) << first_state << "\n" << first.log();
  ASSERT_EQ(first.systemctl_says({"is-active", SOCKET, SERVICE}), "active\nactive");

  // nobody's uid is above the system accounts' range: a person to systemd.
  UserManager second(*package, NOBODY_UID, agent_env());
  const std::string second_state = second.wait_until_up();
  EXPECT_EQ(second_state, "degraded") << second.log();
  EXPECT_EQ(second.systemctl_says({"is-active", SOCKET}), "failed");
  EXPECT_NE(second.systemctl_says({"is-active", SERVICE}), "active");

  const CommandResult curl =
      run_command(as_account(NOBODY_UID, {"curl", "--silent", "--show-error", "--noproxy", "*",
                                          "--max-time", "10", "--write-out", "\n%{http_code}",
                                          "http://127.0.0.1:8004/ping/"}),
                  20s);
  ASSERT_TRUE(curl.ok()) << curl.err;
  const auto lines = lines_of(curl.out);
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.back(), "403");
  EXPECT_NE(curl.out.find("uid " + std::to_string(PERSON)), std::string::npos) << curl.out;
  EXPECT_NE(curl.out.find("uid " + std::to_string(NOBODY_UID)), std::string::npos) << curl.out;
  EXPECT_EQ(ping().status, 200);

  EXPECT_TRUE(second.end()) << second.log();
  EXPECT_TRUE(first.end()) << first.log();
}

// The login screen's account and the other system accounts get neither unit
// (ConditionUser=!@system). daemon is one on every Debian computer.
TEST_F(PackageLogin, SystemAccountsGetNeitherUnit) {
  const passwd* daemon = getpwnam("daemon");
  ASSERT_NE(daemon, nullptr);
  // systemd's range of system accounts on Debian: uids up to 999.
  ASSERT_LT(daemon->pw_uid, 1000u);
  UserManager manager(*package, daemon->pw_uid, agent_env());
  const std::string state = manager.wait_until_up();
  ASSERT_TRUE(up(state)) << state << "\n" << manager.log();
  EXPECT_EQ(manager.systemctl_says({"is-enabled", SOCKET, SERVICE}), "enabled\nenabled");
  EXPECT_EQ(manager.systemctl_says({"is-active", SOCKET, SERVICE}), "inactive\ninactive");
  for (const auto& unit : {SOCKET, SERVICE}) {
    EXPECT_EQ(manager.systemctl_says({"show", "--property=ConditionResult", "--value", unit}), "no")
        << unit;
  }
  EXPECT_FALSE(listening_socket(AGENT_PORT));
  EXPECT_TRUE(manager.end()) << manager.log();
}

}  // namespace
}  // namespace quorbel::testing
