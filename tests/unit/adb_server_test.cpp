#include "tooling/adb_server.hpp"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <thread>

#include "ports.hpp"
#include "service/socket_holder.hpp"

namespace quorbel {
namespace {

TEST(AdbServer, ServerPortComesFromTheVariableWhenItIsAPort) {
  const struct {
    const char* variable;
    std::uint16_t port;
  } cases[] = {{nullptr, 5037}, {"5038", 5038},  {"65535", 65535}, {"", 5037},
               {"0", 5037},     {"70000", 5037}, {"50x", 5037},    {"tcp:5038", 5037}};
  for (const auto& c : cases) {
    EXPECT_EQ(adb_server_port(c.variable), c.port)
        << "ANDROID_ADB_SERVER_PORT=" << (c.variable ? c.variable : "(unset)");
  }
}

TEST(AdbServer, VersionRequestIsFramedWithItsHexLength) {
  EXPECT_EQ(adb_request("host:version"), "000chost:version");
  EXPECT_EQ(adb_request(""), "0000");
}

TEST(AdbServer, ServerVersionIsReadFromAnOkayReply) {
  const struct {
    const char* reply;
    std::optional<int> version;
  } cases[] = {
      {"OKAY00040029", 41}, {"OKAY00040028", 40},      {"OKAY0004002a", 42},
      {"OKAY0004002", {}},  {"FAIL0004oops", {}},      {"OKAY000400zz", {}},
      {"OKAY00050029", {}}, {"OKAY00040029extra", {}}, {"", {}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(parse_server_version(c.reply), c.version) << "reply \"" << c.reply << "\"";
  }
}

TEST(AdbServer, ClientVersionIsTheLastNumberOfAdbsVersionLine) {
  const struct {
    const char* line;
    std::optional<int> version;
  } cases[] = {
      {"Android Debug Bridge version 1.0.41", 41},
      {"Android Debug Bridge version 1.0.41, Version 29.0.6-debian", 41},
      {"Android Debug Bridge version 1.0.39", 39},
      {"Android Debug Bridge version 2.0", {}},
      {"adb: not found", {}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(client_version(c.line), c.version) << "line \"" << c.line << "\"";
  }
}

// A stand-in adb server of another version, on a port of its own: the look
// names its version, this test's own program as the holder of the port and
// this test's account as the server's.
TEST(AdbServer, StandInServerIsAskedItsVersionAndNamed) {
  std::uint16_t port = 0;
  const int listener = testing::listen_on_free_port(port);

  std::string asked;
  std::thread server([&] {
    const int client = accept(listener, nullptr, nullptr);
    char buffer[64];
    const ssize_t got = read(client, buffer, sizeof buffer);
    if (got > 0) asked.assign(buffer, static_cast<std::size_t>(got));
    const std::string reply = "OKAY00040028";
    (void)!write(client, reply.data(), reply.size());
    close(client);
  });
  const AdbServerFact fact = look_at_adb_server(port, std::chrono::seconds(5));
  server.join();
  close(listener);
  EXPECT_EQ(asked, "000chost:version");
  EXPECT_TRUE(fact.running);
  EXPECT_EQ(fact.version, 40) << fact.problem;
  EXPECT_NE(fact.holder.find("(pid " + std::to_string(getpid()) + ")"), std::string::npos)
      << fact.holder;
  EXPECT_EQ(fact.uid, getuid()) << "the server's account is this test's own";

  // Nothing listens there any more.
  const AdbServerFact gone = look_at_adb_server(port, std::chrono::seconds(5));
  EXPECT_FALSE(gone.running);
  EXPECT_EQ(gone.version, std::nullopt);
  EXPECT_EQ(gone.uid, std::nullopt);
}

// The holder is searched among every process's descriptors, which can take
// long on a busy computer: the search ends where the look-up's time ends.
TEST(AdbServer, HolderSearchKeepsToTheLookUpsTime) {
  std::uint16_t port = 0;
  const int listener = testing::listen_on_free_port(port);
  struct stat about {};
  ASSERT_EQ(fstat(listener, &about), 0);
  const auto now = std::chrono::steady_clock::now();
  const std::string found = socket_holder(about.st_ino, now + std::chrono::seconds(10));
  EXPECT_NE(found.find("(pid " + std::to_string(getpid()) + ")"), std::string::npos) << found;
  EXPECT_EQ(socket_holder(about.st_ino, now - std::chrono::milliseconds(1)),
            "not looked up in time");
  close(listener);
}

}  // namespace
}  // namespace quorbel
