// The stand-in emulator as Debian's adb sees it: every test has an adb
// server of its own and a stand-in on a free pair of ports that announces
// itself to that server, so that no other adb server finds it.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <random>
#include <thread>

#include "agent_fixture.hpp"
#include "real_adb.hpp"

namespace quorbel::testing {
namespace {

class StandinWithAdb : public ::testing::Test {
 protected:
  // The server first, so that the stand-in has someone to announce to. Each
  // stand-in of a test keeps its log and output in a `folder` of its own.
  std::unique_ptr<Standin> start(const std::vector<std::string>& args = {},
                                 const std::string& folder = "standin") {
    const CommandResult started = adb.adb({"start-server"});
    if (started.status != 0) throw std::runtime_error("adb start-server: " + started.err);
    std::vector<std::string> all = {"--console-port", "auto"};
    all.insert(all.end(), args.begin(), args.end());
    const fs::path dir = adb.dir() / folder;
    fs::create_directories(dir);
    auto standin = std::make_unique<Standin>(dir, all, adb.env());
    if (!adb.wait_for_device(standin->serial())) {
      throw std::runtime_error("adb never listed " + standin->serial() +
                               "; the stand-in said: " + standin->err());
    }
    return standin;
  }

  AdbSandbox adb;
};

TEST_F(StandinWithAdb, ShellCommandsAreLoggedAndEndWithTheirStatus) {
  const auto standin = start({"--exit", "3:am start *", "--exit", "255:input keyevent 8?"});
  struct Case {
    std::vector<std::string> args;  // after `adb -s SERIAL shell`
    std::string logged;
    std::string out;
    int status;
  };
  const Case cases[] = {
      {{"getprop", "sys.boot_completed"}, "getprop sys.boot_completed", "1\n", 0},
      {{"am", "start", "-n", "org.quorbel.companion/.Screen1"},
       "am start -n org.quorbel.companion/.Screen1",
       "",
       3},
      {{"input", "keyevent", "82"}, "input keyevent 82", "", 255},
      {{"input", "keyevent", "3"}, "input keyevent 3", "", 0},
      // adb joins the arguments with single blanks and quotes nothing.
      {{"echo  two", "words"}, "echo  two words", "", 0},
      {{"it's", "\"quoted\"", "a;b"}, "it's \"quoted\" a;b", "", 0},
  };
  std::vector<std::string> logged;
  for (const auto& c : cases) {
    std::vector<std::string> args = {"-s", standin->serial(), "shell"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const CommandResult ran = adb.adb(args);
    EXPECT_EQ(ran.status, c.status) << c.logged << "\n" << ran.err;
    EXPECT_EQ(ran.out, c.out) << c.logged;
    logged.push_back(c.logged);
    EXPECT_EQ(standin->commands(), logged) << c.logged;
  }
}

// Two stand-ins side by side: one whose boot is an hour away, so that every
// look at it comes before its delay however busy the machine is, and one that
// boots after 2 s, which is watched until it has.
TEST_F(StandinWithAdb, BootCompletesOnlyAfterTheDelay) {
  const auto later = start({"--boot-delay", "3600000"}, "later");
  const auto began = std::chrono::steady_clock::now();
  const auto soon = start({"--boot-delay", "2000"}, "soon");
  const auto boot_completed = [&](const Standin& standin) {
    return adb.adb({"-s", standin.serial(), "shell", "getprop", "sys.boot_completed"}).out;
  };
  EXPECT_EQ(boot_completed(*later), "\n");
  ASSERT_TRUE(eventually([&] { return boot_completed(*soon) == "1\n"; }, 60s));
  EXPECT_GE(std::chrono::steady_clock::now() - began, 2s) << "booted before its delay";
  // The first has run longer than 2 s by now, and still waits for its own delay.
  EXPECT_EQ(boot_completed(*later), "\n");
}

// One connection served by a thread: reads `size` bytes, sends them back reversed.
class Reverser {
 public:
  explicit Reverser(std::size_t size) : listener_(listen_on_free_port(port_)) {
    thread_ = std::thread([this, size] {
      const int fd = accept(listener_, nullptr, nullptr);
      if (fd < 0) return;
      std::string data;
      char buffer[65536];
      while (data.size() < size) {
        const ssize_t n = recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0) break;
        data.append(buffer, static_cast<std::size_t>(n));
      }
      std::reverse(data.begin(), data.end());
      send(fd, data.data(), data.size(), MSG_NOSIGNAL);
      close(fd);
    });
  }
  ~Reverser() {
    shutdown(listener_, SHUT_RDWR);  // wakes an accept that never got a connection
    thread_.join();
    close(listener_);
  }
  uint16_t port() const { return port_; }

 private:
  uint16_t port_ = 0;
  int listener_;
  std::thread thread_;
};

TEST_F(StandinWithAdb, ForwardedConnectionsReachTheMappedLocalService) {
  std::string big(3 * 1024 * 1024 + 17, '\0');  // several WRTEs of 1 MiB each way
  std::mt19937 random(7);
  for (auto& c : big) c = static_cast<char>(random());
  const std::string word = "forwarded through the stand-in";
  std::string reversed(word.rbegin(), word.rend());
  Reverser reverser(word.size());
  const uint16_t nothing = free_port();
  const auto standin = start({"--map", "7000:" + std::to_string(reverser.port())});

  struct Case {
    const char* what;
    uint16_t device_port;
    std::string sent;
    std::string back;
  };
  const Case cases[] = {
      {"8001 goes to the stand-in's echo service", 8001, big, big},
      {"--map sends a device port elsewhere", 7000, word, reversed},
      {"a device port with nothing behind it closes the connection", nothing, "x", ""},
  };
  for (const auto& c : cases) {
    const uint16_t host_port = free_port();
    const CommandResult forwarded =
        adb.adb({"-s", standin->serial(), "forward", "tcp:" + std::to_string(host_port),
                 "tcp:" + std::to_string(c.device_port)});
    ASSERT_EQ(forwarded.status, 0) << c.what << "\n" << forwarded.err;
    const std::string back = round_trip(host_port, c.sent);
    EXPECT_EQ(back.size(), c.back.size()) << c.what;
    EXPECT_TRUE(back == c.back) << c.what;
  }
  EXPECT_TRUE(standin->commands().empty());
}

TEST_F(StandinWithAdb, EmuKillEndsTheStandin) {
  const auto standin = start();
  const CommandResult killed = adb.adb({"-s", standin->serial(), "emu", "kill"});
  EXPECT_EQ(killed.status, 0) << killed.err;
  EXPECT_EQ(standin->wait(), 0);
  EXPECT_NE(standin->err().find("killed from the console"), std::string::npos) << standin->err();
  EXPECT_TRUE(adb.wait_for_device(standin->serial(), false));
}

TEST_F(StandinWithAdb, EndSignalsEndItCleanly) {
  for (const int signal_number : {SIGTERM, SIGINT, SIGHUP}) {
    const auto standin = start();
    EXPECT_EQ(standin->stop(signal_number), 0) << strsignal(signal_number);
    EXPECT_NE(standin->err().find("ended by a signal"), std::string::npos) << standin->err();
    EXPECT_FALSE(port_listening(standin->console_port())) << strsignal(signal_number);
    EXPECT_TRUE(adb.wait_for_device(standin->serial(), false)) << strsignal(signal_number);
  }
}

TEST_F(StandinWithAdb, ATakenPortIsNamed) {
  uint16_t port = 0;
  const int holder = listen_on_free_port(port);
  const std::string taken = std::to_string(port);
  try {
    Standin standin(adb.dir(), {"--console-port", taken, "--no-announce"}, adb.env());
    ADD_FAILURE() << "the stand-in started on a taken port";
  } catch (const std::runtime_error& error) {
    EXPECT_NE(std::string(error.what()).find("cannot listen on 127.0.0.1:" + taken),
              std::string::npos)
        << error.what();
  }
  close(holder);
}

}  // namespace
}  // namespace quorbel::testing
