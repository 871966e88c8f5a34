/*
 * Checks how the adb look-up chooses a port, frames requests, reads replies and finds out who
 * holds the server's port. The first tests feed tables of text to single functions; the later ones
 * use real sockets, with a thread of this program playing the server. That is why the expected pid
 * and account are the test's own. A server thread has to be joined before the test reads the
 * request it collected.
 */
#include "tooling/adb/adb_server.hpp"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <thread>
#include <vector>

#include "ports.hpp"
#include "service/sockets/socket_holder.hpp"

namespace quorbel {
namespace {

TEST(AdbServer, ServerPortComesFromTheVariableWhenItIsAPort) {
  // A null pointer stands for an unset variable. 70000 does not fit a 16-bit port and would wrap
  // to 4464 if it were merely cast; "50x" must not be read as 50.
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
  // "host:version" has 12 characters, hence 000c. An empty request still gets its four digits.
  EXPECT_EQ(adb_request("host:version"), "000chost:version");
  EXPECT_EQ(adb_request(""), "0000");
}

TEST(AdbServer, ServerVersionIsReadFromAnOkayReply) {
  // After OKAY come four hex digits of length and then the version, in hex too: 0029 is 41. The
  // refused replies have a digit missing, a FAIL status, digits that are not hex, a length of 5
  // before four characters, bytes left over, or nothing at all.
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
  // The number wanted is the third part of 1.0.41. The Debian line has a later version, 29.0.6,
  // which must not be taken instead, and "2.0" has no third part, so it gives none.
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
  // The socket listens before the thread starts, so the look can connect even if the thread has
  // not reached accept() yet.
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
  // The join makes `asked` readable without a race. Closing the listener after it is what lets the
  // second look find nobody on the same port.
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
  // A socket's inode number is what the links in /proc/PID/fd show, as "socket:[N]", so it
  // identifies the listener among the descriptors of all processes.
  ASSERT_EQ(fstat(listener, &about), 0);
  const auto now = std::chrono::steady_clock::now();
  const std::string found = socket_holder(about.st_ino, now + std::chrono::seconds(10));
  EXPECT_NE(found.find("(pid " + std::to_string(getpid()) + ")"), std::string::npos) << found;
  // This deadline lies a millisecond before `now`, so it has passed before the call begins, and
  // the result is the message instead of a holder.
  EXPECT_EQ(socket_holder(about.st_ino, now - std::chrono::milliseconds(1)),
            "not looked up in time");
  close(listener);
}

// A stand-in adb server for one connection: it reads the framed request
// (four hex digits of length, then the text), writes `pieces` a little apart,
// then closes the connection, or with `hold` keeps it open until the client
// closes it.
class OneAnswerServer {
 public:
  // The listener is opened before the thread starts, so port() is valid as soon as the constructor
  // returns. `pieces` moves into the thread, which outlives the constructor's arguments.
  OneAnswerServer(std::vector<std::string> pieces, bool hold) {
    listener_ = testing::listen_on_free_port(port_);
    thread_ = std::thread([this, pieces = std::move(pieces), hold] {
      const int client = accept(listener_, nullptr, nullptr);
      if (client < 0) return;
      char buffer[256];
      // The length can be parsed only once four digits are there, so the size is tested first.
      // "000c" then asks for 4 + 12 = 16 bytes, however many reads they take. A client that closes
      // early ends the loop with what has come so far.
      while (request_.size() < 4 ||
             request_.size() < 4 + std::stoul(request_.substr(0, 4), nullptr, 16)) {
        const ssize_t n = read(client, buffer, sizeof buffer);
        if (n <= 0) break;
        request_.append(buffer, static_cast<std::size_t>(n));
      }
      for (const auto& piece : pieces) {
        (void)!write(client, piece.data(), piece.size());
        // The pause makes it likely that the client gets the pieces in separate reads.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
      if (hold) (void)!read(client, buffer, sizeof buffer);  // until the client closes
      close(client);
    });
  }
  ~OneAnswerServer() { finish(); }
  std::uint16_t port() const { return port_; }
  // Waits for the connection's end; what the client sent.
  std::string finish() {
    // May be called twice, by the test and then by the destructor: a joined thread is not joinable
    // and a closed listener is -1. The join waits for accept() to return, so a client must have
    // connected first.
    if (thread_.joinable()) thread_.join();
    if (listener_ >= 0) close(listener_);
    listener_ = -1;
    return request_;
  }

 private:
  std::uint16_t port_ = 0;
  int listener_ = -1;
  std::string request_;
  std::thread thread_;
};

TEST(AdbServer, DeviceListsAreAskedOverTheServersProtocol) {
  // The lengths count bytes in hex: 0015 is 21, the size of "emulator-5554", a tab, "device" and a
  // newline. The list cut off at "emulator-55" holds 11 of those 21 bytes and so gives no text.
  // With `hold` the server does not close first, so a whole list must be accepted by its length
  // alone.
  const struct {
    const char* what;
    const char* request;
    const char* framed;  // what the server must read
    std::vector<std::string> pieces;
    bool hold;
    std::optional<std::string> printed;  // what `adb devices` prints for it
  } cases[] = {
      {"a plain list, the header put in front",
       "host:devices",
       "000chost:devices",
       {"OKAY0015emulator-5554\tdevice\n"},
       false,
       "List of devices attached\nemulator-5554\tdevice\n\n"},
      {"a long list in pieces: the status, the length, the list in two",
       "host:devices-l",
       "000ehost:devices-l",
       {"OKAY", "004a", "R58M123ABC             device usb:1-3 ",
        "product:a5 model:SM_A520F device:a5\n"},
       false,
       "List of devices attached\n"
       "R58M123ABC             device usb:1-3 product:a5 model:SM_A520F device:a5\n\n"},
      {"no device",
       "host:devices",
       "000chost:devices",
       {"OKAY0000"},
       false,
       "List of devices attached\n\n"},
      {"the list is whole before the server closes",
       "host:devices",
       "000chost:devices",
       {"OKAY000cR58M\tdevice\n"},
       true,
       "List of devices attached\nR58M\tdevice\n\n"},
      {"a FAIL with its message",
       "host:devices",
       "000chost:devices",
       {"FAIL0014unknown host service"},
       false,
       std::nullopt},
      {"closed within the list",
       "host:devices",
       "000chost:devices",
       {"OKAY0015emulator-55"},
       false,
       std::nullopt},
      {"closed within the length",
       "host:devices",
       "000chost:devices",
       {"OKAY00"},
       false,
       std::nullopt},
      {"closed without a word", "host:devices", "000chost:devices", {}, false, std::nullopt},
      {"a length that is no number",
       "host:devices",
       "000chost:devices",
       {"OKAYzzzzabc"},
       false,
       std::nullopt},
      {"no answer before the deadline", "host:devices", "000chost:devices", {}, true, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    OneAnswerServer server(c.pieces, c.hold);
    // One second is the bound for the case without an answer: only when the client gives up and
    // closes does the held server's read return and its thread end.
    const ServerList list =
        adb_server_list(server.port(), c.request, getuid(),
                        std::chrono::steady_clock::now() + std::chrono::seconds(1));
    EXPECT_EQ(server.finish(), c.framed);
    // The connection and its owner are reported in the failing cases too; only the missing text
    // tells them apart.
    EXPECT_TRUE(list.connected);
    EXPECT_EQ(list.owner, getuid()) << "the server's end is this test's own";
    EXPECT_EQ(list.text, c.printed);
  }

  // A server that is not the asked account's is not asked at all.
  {
    // getuid() + 1 is an account that does not own the server. The client connects, learns the
    // owner and closes without writing, so the server's first read returns 0 and its request stays
    // empty.
    OneAnswerServer server({"OKAY0015emulator-5554\tdevice\n"}, false);
    const ServerList list =
        adb_server_list(server.port(), "host:devices", getuid() + 1,
                        std::chrono::steady_clock::now() + std::chrono::seconds(1));
    EXPECT_EQ(server.finish(), "") << "the request was sent";
    EXPECT_EQ(list.owner, getuid());
    EXPECT_EQ(list.text, std::nullopt);
  }

  // Nothing listens: no list, and no server started.
  std::uint16_t port = 0;
  // Opening and closing a listener at once yields a port number on which nothing listens.
  close(testing::listen_on_free_port(port));
  const ServerList none = adb_server_list(
      port, "host:devices", getuid(), std::chrono::steady_clock::now() + std::chrono::seconds(1));
  EXPECT_FALSE(none.connected);
  EXPECT_EQ(none.text, std::nullopt);
}

}  // namespace
}  // namespace quorbel
