// The agent under a service manager, played by Debian's systemd-socket-activate:
// it takes over the one listening socket on 127.0.0.1:8004 that it is handed,
// refuses any other clearly, tells the notify socket when it serves, and a
// console agent started while the socket is held says where to look.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <sstream>

#include "agent_fixture.hpp"
#include "agent_replies.hpp"
#include "banner.hpp"
#include "expected.hpp"
#include "files.hpp"
#include "ports.hpp"
#include "tooling/commands/shell_quote.hpp"

namespace quorbel::testing {
namespace {

constexpr int AGENT_PORT = 8004;

// The first connection or datagram to 127.0.0.1:`port`, which makes
// systemd-socket-activate start the agent.
void knock(int port, int type) {
  const int fd = socket(AF_INET, type | SOCK_CLOEXEC, 0);
  ASSERT_GE(fd, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const auto* to = reinterpret_cast<const sockaddr*>(&address);
  if (type == SOCK_DGRAM) {
    EXPECT_EQ(sendto(fd, "x", 1, 0, to, sizeof address), 1) << std::strerror(errno);
  } else {
    EXPECT_EQ(connect(fd, to, sizeof address), 0) << std::strerror(errno);
  }
  close(fd);
}

// A datagram socket bound at `path`, as a service manager's notify socket.
int notify_socket(const fs::path& path) {
  const int notify = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (notify < 0 || path.string().size() >= sizeof address.sun_path) return -1;
  std::strcpy(address.sun_path, path.c_str());
  if (bind(notify, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    close(notify);
    return -1;
  }
  return notify;
}

// The next message on the notify socket within `limit`, "" when none came.
std::string notification(int notify, int limit_ms) {
  pollfd ready{notify, POLLIN, 0};
  if (poll(&ready, 1, limit_ms) != 1) return {};
  char message[256] = {};
  const ssize_t size = recv(notify, message, sizeof message - 1, 0);
  return std::string(message, size > 0 ? size : 0);
}

// A folder where the dynamic loader, told to look there first, finds an
// empty file named as libsystemd: then libsystemd cannot be loaded.
fs::path without_libsystemd(const fs::path& folder) {
  fs::create_directories(folder);
  write_file(folder / "libsystemd.so.0", "");
  return folder;
}

class SocketActivation : public ::testing::Test {
 protected:
  void SetUp() override {
    tools.fake_adb("env | grep '^LISTEN_' > " + shell_quote(listen_env().string()) + "\nexit 0\n");
    tools.fake_script("kill-emulator", "exit 0\n");
  }

  fs::path listen_env() const { return tools.scratch() / "adb.listen-env"; }

  // Starts systemd-socket-activate with `options`, which starts the agent on
  // the first connection, and waits until it listens on `sockets` sockets.
  Agent& activate(const std::string& options, int sockets = 1) {
    tools.write_script("activate", "#!/bin/sh\nexec systemd-socket-activate " + options + " " +
                                       shell_quote(tools.agent().string()) + "\n");
    agent.emplace(tools, Agent::Options{tools.dir() / "activate", {}, {}, false});
    const bool listening = eventually([&] {
      const std::string err = agent->err();
      int count = 0;
      for (auto at = err.find("Listening on"); at != std::string::npos;
           at = err.find("Listening on", at + 1)) {
        ++count;
      }
      return count == sockets || !agent->running();
    });
    EXPECT_TRUE(listening && agent->running()) << agent->err();
    return *agent;
  }

  PortLock port;
  ToolsFolder tools;
  std::optional<Agent> agent;
};

TEST_F(SocketActivation, AgentStartedOnTheFirstRequestServesAndEndsInOrder) {
  Agent& started = activate("--listen=127.0.0.1:8004");
  // Nothing runs the agent until the page calls.
  EXPECT_EQ(started.out(), "");

  const HttpReply first = get("/ping/");
  EXPECT_EQ(first.status, 200);
  EXPECT_EQ(first.body, ok_reply());
  EXPECT_EQ(banner_of(started.out_lines()),
            expected_banner(AGENT_VERSION, this_machine(), tools.dir().string()));
  // It keeps serving on the socket it took over.
  for (const char* path : {"/ping/", "/ucheck/", "/echeck/", "/ping/"}) {
    EXPECT_EQ(get(path).status, 200) << path << started.err();
  }
  // The commands it runs never see the hand-over's variables.
  EXPECT_EQ(read_file(listen_env()), "");

  EXPECT_EQ(started.stop(SIGTERM), 0);
  // The banner, then the shutdown sequence, once, after the requests' adb calls.
  expect_shutdown_ran_once_last(started, tools);
}

// Handed anything but one listening TCP socket on 127.0.0.1:8004, it names
// what it got, ends with status 1 and still runs its shutdown sequence once.
TEST_F(SocketActivation, RefusesEverySocketButTheOneItServes) {
  const int other = free_port();
  const std::string other_port = std::to_string(other);
  struct Case {
    std::string what;
    std::string options;
    int sockets;
    int knock_port;
    int knock_type;
    std::vector<std::string> named;  // in the agent's message
  };
  const Case cases[] = {
      {"TCP on another port",
       "--listen=127.0.0.1:" + other_port,
       1,
       other,
       SOCK_STREAM,
       {"127.0.0.1:" + other_port}},
      {"UDP on the agent's port",
       "--datagram --listen=127.0.0.1:8004",
       1,
       AGENT_PORT,
       SOCK_DGRAM,
       {"UDP"}},
      {"TCP on every address",
       "--listen=0.0.0.0:8004",
       1,
       AGENT_PORT,
       SOCK_STREAM,
       {"0.0.0.0:8004"}},
      {"two sockets",
       "--listen=127.0.0.1:8004 --listen=127.0.0.1:" + other_port,
       2,
       AGENT_PORT,
       SOCK_STREAM,
       {"2 sockets"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    SetUp();
    Agent& started = activate(c.options, c.sockets);
    knock(c.knock_port, c.knock_type);
    EXPECT_EQ(started.wait(), 1) << started.err();
    // What the agent wrote: all that follows systemd-socket-activate's own
    // lines, which name the addresses too.
    std::string err = started.err();
    const auto exec_line = err.find("Execing ");
    ASSERT_NE(exec_line, std::string::npos) << err;
    err.erase(0, err.find('\n', exec_line) + 1);
    for (const auto& words : c.named) EXPECT_NE(err.find(words), std::string::npos) << err;
    // It says what it wanted.
    EXPECT_NE(err.find("listening TCP socket on 127.0.0.1:8004"), std::string::npos) << err;
    expect_shutdown_ran_once(started, tools);
    agent.reset();
    fs::remove_all(tools.scratch());
    fs::create_directories(tools.scratch());
  }
}

// The notify socket hears READY=1 once the agent serves.
TEST_F(SocketActivation, TellsTheServiceManagerWhenItServes) {
  const fs::path path = tools.scratch() / "notify";
  const int notify = notify_socket(path);
  ASSERT_GE(notify, 0);

  Agent started(tools, {tools.agent(), {}, {"NOTIFY_SOCKET=" + path.string()}, false});
  EXPECT_EQ(notification(notify, 20000), "READY=1") << started.err();
  // Ready means serving: the first request after it is answered.
  EXPECT_EQ(get("/ping/").status, 200);
  EXPECT_EQ(started.stop(SIGTERM), 0);
  close(notify);
}

// While the socket unit holds the port, an agent started in a console fails
// as any second agent does, and says where to look.
TEST_F(SocketActivation, ConsoleAgentPointsAtTheSocketUnitWhenThePortIsHeld) {
  activate("--listen=127.0.0.1:8004");
  ToolsFolder console_tools;
  console_tools.fake_adb("exit 0\n");
  console_tools.fake_script("kill-emulator", "exit 0\n");
  Agent console(console_tools, {console_tools.agent(), {}, {}, false});
  EXPECT_EQ(console.wait(), 1);
  const std::string err = console.err();
  EXPECT_NE(err.find("Cannot listen on 127.0.0.1:8004: the address is in use"), std::string::npos)
      << err;
  EXPECT_NE(err.find("systemctl --user status quorbel-agent.socket"), std::string::npos) << err;
  expect_shutdown_ran_once(console, console_tools);
  // The held socket never started its agent.
  EXPECT_EQ(agent->out(), "");
}

// What the service manager sets for the agent alone never reaches the
// commands, while every other variable does. A hand-over that names another
// process is none of the agent's, with libsystemd or without: it serves on a
// socket of its own. Without libsystemd, a set NOTIFY_SOCKET gets one line on
// standard error, as the service manager would otherwise wait in vain.
TEST_F(SocketActivation, ServiceManagersVariablesStayWithTheAgent) {
  const fs::path commands_env = tools.scratch() / "adb.env";
  tools.fake_adb("env > " + shell_quote(commands_env.string()) +
                 "\necho 'List of devices attached'\n");
  const fs::path sdk = tools.scratch() / "Android Sdk";
  const fs::path no_libsystemd = without_libsystemd(tools.scratch() / "lib");
  const struct {
    const char* what;
    bool libsystemd;
  } cases[] = {{"libsystemd loaded", true}, {"libsystemd not loadable", false}};
  int round = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const fs::path path = tools.scratch() / ("notify-" + std::to_string(++round));
    const int notify = notify_socket(path);
    ASSERT_GE(notify, 0);
    std::vector<std::string> env = {
        "NOTIFY_SOCKET=" + path.string(), "LISTEN_FDS=1", "LISTEN_PID=" + std::to_string(getpid()),
        "LISTEN_FDNAMES=quorbel-agent.socket", "ANDROID_HOME=" + sdk.string()};
    if (!c.libsystemd) env.push_back("LD_LIBRARY_PATH=" + no_libsystemd.string());
    // Waits until the agent serves on 127.0.0.1:8004: nothing was handed over.
    Agent started(tools, {tools.agent(), {}, env, true});
    EXPECT_EQ(get("/ucheck/").status, 200);

    std::istringstream lines(read_file(commands_env));
    std::vector<std::string> names;
    for (std::string line; std::getline(lines, line);)
      names.push_back(line.substr(0, line.find('=')));
    for (const char* name : {"NOTIFY_SOCKET", "LISTEN_FDS", "LISTEN_PID", "LISTEN_FDNAMES"}) {
      EXPECT_EQ(std::count(names.begin(), names.end(), name), 0) << name << " reached adb";
    }
    EXPECT_NE(read_file(commands_env).find("\nANDROID_HOME=" + sdk.string() + "\n"),
              std::string::npos)
        << read_file(commands_env);

    if (c.libsystemd) {
      EXPECT_EQ(notification(notify, 20000), "READY=1") << started.err();
      EXPECT_EQ(started.err(), "");
    } else {
      ASSERT_TRUE(eventually([&] { return !started.err().empty(); }));
      const std::string err = started.err();
      EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
      EXPECT_EQ(err.back(), '\n') << err;
      EXPECT_NE(err.find("NOTIFY_SOCKET"), std::string::npos) << err;
      EXPECT_NE(err.find("libsystemd"), std::string::npos) << err;
      EXPECT_EQ(notification(notify, 0), "");
    }
    // Standard output holds the banner's seven lines alone.
    EXPECT_EQ(after_banner(started.out_lines()), Lines{}) << started.out();
    EXPECT_EQ(started.stop(SIGTERM), 0);
    close(notify);
  }
}

// A hand-over that names the agent cannot be taken without libsystemd: the
// agent says so and ends, rather than serving on a socket of its own beside
// the one it was given.
TEST_F(SocketActivation, HandOverForTheAgentWithoutLibsystemdFailsClearly) {
  const fs::path no_libsystemd = without_libsystemd(tools.scratch() / "lib");
  tools.write_script("handed", "#!/bin/sh\nexport LISTEN_PID=$$ LISTEN_FDS=1\nexec " +
                                   shell_quote(tools.agent().string()) + "\n");
  Agent started(tools,
                {tools.dir() / "handed", {}, {"LD_LIBRARY_PATH=" + no_libsystemd.string()}, false});
  EXPECT_EQ(started.wait(), 1) << started.err();
  const std::string err = started.err();
  EXPECT_NE(err.find("service manager"), std::string::npos) << err;
  EXPECT_NE(err.find("libsystemd"), std::string::npos) << err;
  expect_shutdown_ran_once(started, tools);
}

}  // namespace
}  // namespace quorbel::testing
