// The status page and an adb server of another version, as Android Studio or
// another SDK's adb runs one: a stand-in server on the wire answers adb's
// version request; with Debian's adb in the tools folder, the page asks that
// server first and, when the versions differ, runs no adb command (each would
// kill the other's server) and says what to do.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <mutex>
#include <regex>
#include <thread>

#include "agent_fixture.hpp"
#include "command.hpp"
#include "real_adb.hpp"
#include "status_fakes.hpp"

namespace quorbel::testing {
namespace {

// Answers every connection's request with "OKAY" and `version` framed as the
// adb server frames it, and keeps the requests.
class StandInAdbServer {
 public:
  explicit StandInAdbServer(int version) : version_(version) {
    listener_ = listen_on_free_port(port_);
    thread_ = std::thread([this] { serve(); });
  }
  ~StandInAdbServer() {
    stop_ = true;
    thread_.join();
    close(listener_);
  }
  uint16_t port() const { return port_; }
  std::vector<std::string> requests() {
    std::lock_guard lock(mutex_);
    return requests_;
  }

 private:
  void serve() {
    while (!stop_) {
      pollfd watched{listener_, POLLIN, 0};
      if (poll(&watched, 1, 50) <= 0) continue;
      const int client = accept(listener_, nullptr, nullptr);
      if (client < 0) continue;
      pollfd readable{client, POLLIN, 0};
      char buffer[256];
      const ssize_t got = poll(&readable, 1, 2000) > 0 ? read(client, buffer, sizeof buffer) : 0;
      {
        std::lock_guard lock(mutex_);
        requests_.emplace_back(buffer, got > 0 ? static_cast<std::size_t>(got) : 0);
      }
      char reply[16];
      std::snprintf(reply, sizeof reply, "OKAY0004%04x", version_);
      (void)!write(client, reply, 12);
      close(client);
    }
  }

  const int version_;
  uint16_t port_ = 0;
  int listener_ = -1;
  std::atomic<bool> stop_{false};
  std::thread thread_;
  std::mutex mutex_;
  std::vector<std::string> requests_;
};

// The protocol version of Debian's adb, from its own `adb version`.
int debian_adb_version() {
  const CommandResult result = run_command({"adb", "version"}, 20s);
  std::smatch found;
  static const std::regex VERSION(R"(Android Debug Bridge version 1\.0\.(\d+))");
  if (!std::regex_search(result.out, found, VERSION)) return -1;
  return std::stoi(found[1]);
}

class AdbServerVersion : public ::testing::Test {
 protected:
  PortLock port;
  ToolsFolder tools;
};

TEST_F(AdbServerVersion, AnotherVersionsServerIsNamedAndNoAdbCommandRuns) {
  const int ours = debian_adb_version();
  ASSERT_GT(ours, 1) << "cannot tell Debian's adb version";
  tools.real_adb_wrapper();
  tools.fake_script("run-emulator",
                    "echo ran >> '" + (tools.scratch() / "checks").string() + "'\nexit 1\n");
  StandInAdbServer server(ours - 1);
  const std::string variable = "ANDROID_ADB_SERVER_PORT=" + std::to_string(server.port());
  {
    Agent agent(tools, {tools.agent(), {}, {variable}, true});
    const HttpReply json = get("/status.json");
    ASSERT_EQ(json.status, 200);
    EXPECT_NE(json.body.find(R"("two_versions": true)"), std::string::npos) << json.body;
    const std::string says = "the adb server on port " + std::to_string(server.port()) +
                             " is version " + std::to_string(ours - 1);
    EXPECT_NE(json.body.find(says), std::string::npos) << json.body;
    EXPECT_NE(json.body.find("the tools folder's adb is version " + std::to_string(ours)),
              std::string::npos)
        << json.body;
    EXPECT_NE(json.body.find("(pid " + std::to_string(getpid()) + ")"), std::string::npos)
        << "the program holding the port is not named: " << json.body;
    const HttpReply page = get("/");
    EXPECT_NE(page.body.find("Two adb versions are restarting each other"), std::string::npos)
        << page.body;
    EXPECT_NE(page.body.find("ANDROID_HOME"), std::string::npos);
    // Only the agent's own look, once per request: no adb client ever asked.
    EXPECT_EQ(server.requests(),
              (std::vector<std::string>{"000chost:version", "000chost:version"}));
    EXPECT_FALSE(fs::exists(tools.scratch() / "checks")) << "run-emulator's check ran adb";
  }
}

TEST_F(AdbServerVersion, SameVersionsServerLetsThePageLookAsUsual) {
  const int ours = debian_adb_version();
  ASSERT_GT(ours, 1) << "cannot tell Debian's adb version";
  tools.real_adb_wrapper();
  tools.fake_script("run-emulator", "exit 1\n");
  StandInAdbServer server(ours);
  const std::string variable = "ANDROID_ADB_SERVER_PORT=" + std::to_string(server.port());
  Agent agent(tools, {tools.agent(), {}, {variable}, true});
  const HttpReply json = get("/status.json");
  ASSERT_EQ(json.status, 200);
  EXPECT_NE(json.body.find(R"("two_versions": false)"), std::string::npos) << json.body;
  EXPECT_NE(json.body.find(R"("version": ")" + std::to_string(ours) + "\""), std::string::npos)
      << json.body;
  // Its version, then the device lists, over adb's protocol: no adb client
  // asked it.
  EXPECT_EQ(server.requests(), (std::vector<std::string>{"000chost:version", "000chost:devices",
                                                         "000ehost:devices-l"}));
}

// With a server of the tools folder's version running, the page asks adb for
// its version once, before the device lists, and not again beside them.
TEST_F(AdbServerVersion, VersionIsAskedOnceWhenAServerRuns) {
  fake_status_adb(tools, "List of devices attached\n", "List of devices attached\n", "exit 0");
  tools.fake_script("run-emulator", "exit 1\n");
  // The fake adb says it is version 1.0.41.
  StandInAdbServer server(41);
  const std::string variable = "ANDROID_ADB_SERVER_PORT=" + std::to_string(server.port());
  Agent agent(tools, {tools.agent(), {}, {variable}, true});
  const HttpReply json = get("/status.json");
  ASSERT_EQ(json.status, 200);
  EXPECT_NE(json.body.find(R"("two_versions": false)"), std::string::npos) << json.body;
  std::size_t versions = 0;
  for (const auto& call : tools.calls("adb"))
    versions += call == std::vector<std::string>{"version"};
  EXPECT_EQ(versions, 1u) << "adb version ran " << versions << " times for one page";
}

}  // namespace
}  // namespace quorbel::testing
