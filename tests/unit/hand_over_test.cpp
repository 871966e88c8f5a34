// The service manager's variables: which hand-over is the agent's, and which
// variables its commands never get.
#include <gtest/gtest.h>

#include "service/base/command_environment.hpp"
#include "service/sockets/service_manager.hpp"

namespace quorbel {
namespace {

// The pid is passed in, so the rows can use a fixed 4242 whatever process runs the test. The
// variable's text has to be digits from end to end and is compared as a number: "04242" equals
// 4242, while a sign or a blank, which strtol would skip over, makes it no match. "424" and
// "42420" would pass a comparison that stopped at the shorter text.
TEST(HandOver, IsTheAgentsOnlyWhenListenPidNamesIt) {
  const struct {
    const char* listen_pid;
    pid_t self;
    bool ours;
    const char* what;
  } cases[] = {
      {"4242", 4242, true, "this process"},
      {"4243", 4242, false, "another process"},
      {"424", 4242, false, "a prefix of this process's pid"},
      {"42420", 4242, false, "this pid with a digit more"},
      {"1", 4242, false, "the service manager itself"},
      {nullptr, 4242, false, "unset"},
      {"", 4242, false, "empty"},
      {"04242", 4242, true, "a leading zero"},
      {"+4242", 4242, false, "a sign"},
      {" 4242", 4242, false, "a blank before"},
      {"4242 ", 4242, false, "a blank after"},
      {"4242x", 4242, false, "a letter after"},
      {"99999999999999999999999", 4242, false, "more than any pid"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(service_manager::hand_over_names(c.listen_pid, c.self), c.ours) << c.what;
  }
}

// A name counts whole, up to the first '=', and in its exact case. So LISTEN_FDS_EXTRA stays
// although it begins with a listed name, and "NOTIFY=LISTEN_FDS=1" stays because its name is
// NOTIFY. An empty value or a missing '=' does not save a listed name.
TEST(CommandEnvironment, LeavesOutWhatTheServiceManagerToldTheAgentAlone) {
  const struct {
    const char* entry;
    bool left_out;
  } cases[] = {
      {"NOTIFY_SOCKET=/run/user/1000/systemd/notify", true},
      {"LISTEN_FDS=1", true},
      {"LISTEN_PID=4242", true},
      {"LISTEN_FDNAMES=quorbel-agent.socket", true},
      {"LISTEN_FDS=", true},
      {"LISTEN_PID", true},
      {"ANDROID_HOME=/home/me/Android/Sdk", false},
      {"ANDROID_SDK_ROOT=/opt/sdk", false},
      {"PATH=/usr/bin:/bin", false},
      {"LISTEN_FDS_EXTRA=1", false},
      {"MY_LISTEN_FDS=1", false},
      {"listen_fds=1", false},
      {"NOTIFY=LISTEN_FDS=1", false},
  };
  for (const auto& c : cases) EXPECT_EQ(meant_for_agent_alone(c.entry), c.left_out) << c.entry;
}

}  // namespace
}  // namespace quorbel
