// The device watch against an adb server stand-in on a free 127.0.0.1 port
// of this test's own: it answers host:version and host:devices-l and
// streams track-devices-l's lists as the test sets them. Ready and waiting
// for authorization from the list; a server of another version or another
// account is not tracked and is named; a server that closes the connection
// is not connected to again until the page asks for a device; and an idle
// watch waits for no time.
#include "tooling/watch/device_watch.hpp"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "account_listener.hpp"
#include "accounts.hpp"
#include "ports.hpp"
#include "usb_tree.hpp"
#include "watch_loop.hpp"

namespace quorbel::testing {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// The lists as the server sends them after their length: `adb devices -l`'s
// lines without the header.
const std::string NOTHING = "";
const std::string PIXEL_READY =
    "0123456789ABCDEF       device usb:1-3 product:panther model:Pixel_7 device:panther "
    "transport_id:1\n";
const std::string PIXEL_UNAUTHORIZED =
    "0123456789ABCDEF       unauthorized usb:1-3 transport_id:1\n";

std::string framed(const std::string& text) {
  char length[5];
  std::snprintf(length, sizeof length, "%04zx", text.size());
  return length + text;
}

// An adb server of the test's own, on its own thread: host:version gets
// `version`, host:devices-l the list, host:track-devices-l OKAY and the list,
// then every list the test sets; anything else a FAIL. Each request is kept.
class AdbServerStandIn {
 public:
  explicit AdbServerStandIn(int version) : version_(version) {
    listener_ = listen_on_free_port(port_);
    wake_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    thread_ = std::thread([this] { serve(); });
  }
  ~AdbServerStandIn() {
    {
      const std::lock_guard hold(lock_);
      ending_ = true;
    }
    poke();
    thread_.join();
    for (const auto& client : clients_) close(client.fd);
    close(listener_);
    close(wake_);
  }

  std::uint16_t port() const { return port_; }
  // Sets the server's list; the track connections get it.
  void set_list(const std::string& list) {
    const std::lock_guard hold(lock_);
    list_ = list;
    send_list_ = true;
    poke();
  }
  // Sets the server's list without a word to the track connections, as adb
  // 29 keeps a device's change from offline to unauthorized to itself.
  void set_list_quietly(const std::string& list) {
    const std::lock_guard hold(lock_);
    list_ = list;
  }
  // The server closes every track connection, as a server that ends does.
  void close_tracks() {
    const std::lock_guard hold(lock_);
    close_tracks_ = true;
    poke();
  }
  // The requests it was sent, in order.
  std::vector<std::string> requests() const {
    const std::lock_guard hold(lock_);
    return requests_;
  }
  std::size_t connections() const {
    const std::lock_guard hold(lock_);
    return connections_;
  }

 private:
  struct Client {
    int fd;
    std::string request;
    bool tracking = false;
  };

  void poke() {
    const std::uint64_t one = 1;
    (void)!write(wake_, &one, sizeof one);
  }

  void write_all(int fd, const std::string& bytes) {
    (void)!send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
  }

  // Answers a whole request; false when the connection is to close.
  bool answer(Client& client, const std::string& request) {
    std::string list;
    {
      const std::lock_guard hold(lock_);
      requests_.push_back(request);
      list = list_;
    }
    if (request == "host:version") {
      char version[16];
      std::snprintf(version, sizeof version, "OKAY0004%04x", version_);
      write_all(client.fd, version);
      return false;
    }
    if (request == "host:devices-l") {
      write_all(client.fd, "OKAY" + framed(list));
      return false;
    }
    if (request == "host:track-devices-l") {
      write_all(client.fd, "OKAY" + framed(list));
      client.tracking = true;
      return true;
    }
    write_all(client.fd, "FAIL" + framed("unknown host service"));
    return false;
  }

  void serve() {
    for (;;) {
      std::vector<pollfd> ready = {{wake_, POLLIN, 0}, {listener_, POLLIN, 0}};
      for (const auto& client : clients_) ready.push_back({client.fd, POLLIN, 0});
      poll(ready.data(), ready.size(), -1);
      bool send_list = false;
      bool close_tracks = false;
      std::string list;
      {
        const std::lock_guard hold(lock_);
        if (ending_) return;
        send_list = std::exchange(send_list_, false);
        close_tracks = std::exchange(close_tracks_, false);
        list = list_;
      }
      std::uint64_t count = 0;
      (void)!read(wake_, &count, sizeof count);
      std::vector<Client> kept;
      for (std::size_t i = 0; i < clients_.size(); ++i) {
        Client& client = clients_[i];
        bool keep = true;
        if (ready[i + 2].revents != 0) {
          char buffer[256];
          const ssize_t got = recv(client.fd, buffer, sizeof buffer, MSG_DONTWAIT);
          if (got <= 0) {
            keep = false;
          } else {
            client.request.append(buffer, static_cast<std::size_t>(got));
            if (!client.tracking && client.request.size() >= 4) {
              const std::size_t length = std::stoul(client.request.substr(0, 4), nullptr, 16);
              if (client.request.size() >= 4 + length) {
                keep = answer(client, client.request.substr(4, length));
              }
            }
          }
        }
        if (keep && client.tracking && close_tracks) keep = false;
        if (keep && client.tracking && send_list) write_all(client.fd, framed(list));
        if (keep) {
          kept.push_back(client);
        } else {
          close(client.fd);
        }
      }
      clients_ = std::move(kept);
      if (ready[1].revents != 0) {
        const int client = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (client >= 0) {
          clients_.push_back({client, ""});
          const std::lock_guard hold(lock_);
          ++connections_;
        }
      }
    }
  }

  int version_;
  int listener_ = -1;
  std::uint16_t port_ = 0;
  int wake_ = -1;
  mutable std::mutex lock_;
  std::string list_;
  bool send_list_ = false;
  bool close_tracks_ = false;
  bool ending_ = false;
  std::vector<std::string> requests_;
  std::size_t connections_ = 0;
  std::vector<Client> clients_;  // the thread's own
  std::thread thread_;
};

// A laptop's bus with a Pixel 7 that offers adb at 1-3.
struct PixelBus {
  PixelBus() {
    add_laptop(tree);
    tree.add(pixel_adb("1-3", 8));
  }
  UsbTree tree;
};

WatchConfig config_for(const UsbTree& tree, std::uint16_t port, std::optional<int> version = 41) {
  WatchConfig config;
  config.usb_devices_root = tree.devices().string();
  config.usb_nodes_root = tree.nodes().string();
  config.adb_port = port;
  config.adb_version = version;
  config.account = getuid();
  return config;
}

bool tracking(const std::vector<std::string>& requests) {
  return std::count(requests.begin(), requests.end(), "host:track-devices-l") > 0;
}

bool kind_is(const DeviceWatch& watch, DeskKind kind) {
  return watch.state().kind == kind;
}

bool needs(const DeviceWatch& watch, DeskProblem problem) {
  const auto& all = watch.state().needs;
  return std::any_of(all.begin(), all.end(),
                     [&](const DeskNeed& n) { return n.problem == problem; });
}

TEST(DeviceWatch, TellsReadyAndUnauthorizedFromTheServersList) {
  PixelBus bus;
  AdbServerStandIn server(41);
  server.set_list(PIXEL_UNAUTHORIZED);
  DeviceWatch watch(config_for(bus.tree, server.port()));
  ASSERT_TRUE(run_watch_until(
      watch, [&] { return needs(watch, DeskProblem::UNAUTHORIZED); }, 5s))
      << watch.state().title;
  EXPECT_EQ(watch.state().kind, DeskKind::ATTENTION);
  EXPECT_EQ(watch.state().needs.front().key, "0123456789ABCDEF");
  EXPECT_EQ(server.requests(), (std::vector<std::string>{"host:version", "host:track-devices-l"}))
      << "the version first, then the list is tracked";

  // The person allows USB debugging: the server's next list says ready.
  server.set_list(PIXEL_READY);
  ASSERT_TRUE(run_watch_until(
      watch, [&] { return kind_is(watch, DeskKind::READY); }, 5s))
      << watch.state().title;
  EXPECT_NE(watch.state().title.find("Pixel 7"), std::string::npos) << watch.state().title;
  EXPECT_TRUE(watch.state().needs.empty());

  // Unplugged: adb lists nothing (the bus still shows it: the tree is not
  // changed here), so adb's word stands.
  server.set_list(NOTHING);
  ASSERT_TRUE(run_watch_until(
      watch, [&] { return kind_is(watch, DeskKind::NO_DEVICE); }, 5s));
  EXPECT_EQ(server.connections(), 2u) << "one look at the version, one track connection";
  EXPECT_EQ(watch.next_wake(), std::nullopt) << "an idle watch waits for no time";
  EXPECT_TRUE(watch.take_notices().empty()) << "no page asked for a device";
}

// adb 29's track-devices says "offline" or "authorizing" for a phone that
// then refuses the server's keys, and sometimes nothing more: the watch asks
// the server's list again.
class DeviceWatchUnsettled : public ::testing::TestWithParam<std::string> {};

INSTANTIATE_TEST_SUITE_P(States, DeviceWatchUnsettled,
                         ::testing::Values("offline", "authorizing", "connecting"));

TEST_P(DeviceWatchUnsettled, IsAskedForAgain) {
  PixelBus bus;
  AdbServerStandIn server(41);
  server.set_list("0123456789ABCDEF       " + GetParam() + " usb:1-3 transport_id:1\n");
  DeviceWatch watch(config_for(bus.tree, server.port()));
  ASSERT_TRUE(run_watch_until(
      watch, [&] { return tracking(server.requests()); }, 5s));
  ASSERT_TRUE(run_watch_until(
      watch, [&] { return watch.next_wake().has_value(); }, 5s))
      << "a device in the state " << GetParam() << " is asked for again";
  // The phone now waits for the person; the track connection is told
  // nothing of it, as adb 29 tells it nothing.
  server.set_list_quietly(PIXEL_UNAUTHORIZED);
  ASSERT_TRUE(run_watch_until(
      watch, [&] { return needs(watch, DeskProblem::UNAUTHORIZED); }, 5s))
      << watch.state().title;
  const auto requests = server.requests();
  EXPECT_EQ(std::count(requests.begin(), requests.end(), "host:devices-l"), 1)
      << "the server's list was asked for once";
  EXPECT_EQ(std::count(requests.begin(), requests.end(), "host:track-devices-l"), 1)
      << "the track connection stands";
  EXPECT_EQ(watch.next_wake(), std::nullopt) << "nothing is unsettled any more";
}

TEST(DeviceWatch, AServerOfAnotherVersionIsNotTrackedAndNamed) {
  PixelBus bus;
  AdbServerStandIn server(40);
  server.set_list(PIXEL_READY);
  DeviceWatch watch(config_for(bus.tree, server.port()));
  ASSERT_TRUE(run_watch_until(
      watch, [&] { return needs(watch, DeskProblem::ADB_SERVER_OTHER_VERSION); }, 5s))
      << watch.state().title;
  run_watch_for(watch, 300ms);
  EXPECT_EQ(server.requests(), std::vector<std::string>{"host:version"})
      << "its list is not asked for";
  EXPECT_NE(watch.state().kind, DeskKind::READY);
  EXPECT_NE(watch.state().text.find("40"), std::string::npos) << watch.state().text;
  EXPECT_NE(watch.state().text.find("41"), std::string::npos) << watch.state().text;
  EXPECT_EQ(watch.next_wake(), std::nullopt);
}

// The adb server's problem is told of in a notification while a phone is
// plugged in (it keeps that phone from being ready), and not otherwise.
TEST(DeviceWatch, TheServersProblemIsToldOfOnlyWhileAPhoneIsPluggedIn) {
  for (const bool phone : {true, false}) {
    SCOPED_TRACE(phone ? "a phone is plugged in" : "no phone");
    UsbTree tree;
    add_laptop(tree);
    if (phone) tree.add(pixel_mtp("1-3", 8));
    AdbServerStandIn server(40);
    DeviceWatch watch(config_for(tree, server.port()));
    note_device_request();
    ASSERT_TRUE(run_watch_until(
        watch, [&] { return needs(watch, DeskProblem::ADB_SERVER_OTHER_VERSION); }, 5s))
        << watch.state().title;
    // The look that the page's request started ends first: with the clock
    // put past the grace while it waits for the server's answer, the answer
    // would count as not come in time.
    run_watch_for(watch, 300ms);
    watch.process(Clock::now() + 6s);
    const std::vector<Notice> notices = watch.take_notices();
    if (phone) {
      ASSERT_EQ(notices.size(), 1u);
      EXPECT_NE(notices[0].summary.find("another version"), std::string::npos)
          << notices[0].summary;
      EXPECT_NE(notices[0].summary.find("1 more"), std::string::npos)
          << "and the phone's USB debugging: " << notices[0].summary;
    } else {
      EXPECT_TRUE(notices.empty()) << notices.front().summary;
    }
  }
}

// A server that another account runs (nobody, through setpriv), which
// answers anything with adb's version 41, this test's: the watch would take
// it for its own and track its "list" had it asked it anything.
TEST(DeviceWatch, AServerOfAnotherAccountIsAskedNothing) {
  if (!can_change_account()) GTEST_SKIP() << "another account's server needs root";
  PixelBus bus;
  const std::uint16_t port = free_port();
  const AccountListener server(NOBODY_UID, port, "OKAY00040029", bus.tree.root());
  DeviceWatch watch(config_for(bus.tree, port));
  ASSERT_TRUE(run_watch_until(
      watch, [&] { return needs(watch, DeskProblem::ADB_SERVER_OTHER_ACCOUNT); }, 5s))
      << watch.state().title;
  run_watch_for(watch, 300ms);
  EXPECT_EQ(watch.state().kind, DeskKind::ATTENTION);
  EXPECT_NE(watch.state().text.find("uid 65534"), std::string::npos) << watch.state().text;
  EXPECT_EQ(watch.next_wake(), std::nullopt);
}

TEST(DeviceWatch, AClosedServerIsNotConnectedToAgainUntilThePageAsks) {
  PixelBus bus;
  AdbServerStandIn server(41);
  server.set_list(PIXEL_READY);
  DeviceWatch watch(config_for(bus.tree, server.port()));
  ASSERT_TRUE(run_watch_until(
      watch, [&] { return kind_is(watch, DeskKind::READY); }, 5s));

  server.close_tracks();
  ASSERT_TRUE(run_watch_until(
      watch, [&] { return !kind_is(watch, DeskKind::READY); }, 5s));
  // The bus alone: the phone offers adb, and adb has not looked at it.
  EXPECT_EQ(watch.state().kind, DeskKind::NO_DEVICE);
  EXPECT_NE(watch.state().text.find("adb has not looked at it yet"), std::string::npos)
      << watch.state().text;
  EXPECT_EQ(watch.next_wake(), std::nullopt) << "no timer waits to connect again";
  const std::size_t connections = server.connections();
  run_watch_for(watch, 500ms);
  // Nor does any time that passes make it connect.
  watch.process(Clock::now() + 1h);
  EXPECT_EQ(server.connections(), connections);

  // The page asked for a device (its adb commands ran): the watch looks.
  note_device_request();
  ASSERT_TRUE(run_watch_until(
      watch, [&] { return kind_is(watch, DeskKind::READY); }, 5s))
      << watch.state().title;
  EXPECT_EQ(server.connections(), connections + 2);
  // While it tracks the list, another request connects nothing more.
  note_device_request();
  run_watch_for(watch, 300ms);
  EXPECT_EQ(server.connections(), connections + 2);
}

TEST(DeviceWatch, WithoutAServerTheBusAloneTells) {
  PixelBus bus;
  std::uint16_t port = 0;
  close(listen_on_free_port(port));
  DeviceWatch watch(config_for(bus.tree, port));
  // Read as it starts.
  EXPECT_EQ(watch.state().kind, DeskKind::NO_DEVICE);
  EXPECT_NE(watch.state().text.find("Pixel 7"), std::string::npos) << watch.state().text;
  EXPECT_EQ(watch.next_wake(), std::nullopt);
  // A page's request finds no server either, and starts none.
  note_device_request();
  run_watch_for(watch, 300ms);
  EXPECT_EQ(watch.state().kind, DeskKind::NO_DEVICE);
  EXPECT_EQ(watch.next_wake(), std::nullopt);
}

// A phone that waits for authorization while the page asked for a device:
// one notice once the grace has passed, none again while it stands.
TEST(DeviceWatch, NoticesComeOnceAfterTheGraceWhenThePageAsked) {
  PixelBus bus;
  AdbServerStandIn server(41);
  server.set_list(PIXEL_UNAUTHORIZED);
  WatchConfig config = config_for(bus.tree, server.port());
  int session_asked = 0;
  config.session_active = [&] {
    ++session_asked;
    return true;
  };
  DeviceWatch watch(std::move(config));
  ASSERT_TRUE(run_watch_until(
      watch, [&] { return needs(watch, DeskProblem::UNAUTHORIZED); }, 5s));
  const Clock::time_point plugged = Clock::now();
  run_watch_for(watch, 200ms);
  EXPECT_TRUE(watch.take_notices().empty()) << "no page asked";
  EXPECT_EQ(watch.next_wake(), std::nullopt) << "nothing can come due without a page's request";

  note_device_request();
  ASSERT_TRUE(run_watch_until(
      watch, [&] { return watch.next_wake().has_value(); }, 5s))
      << "the grace's end is waited for";
  EXPECT_LE(*watch.next_wake(), plugged + 6s);
  EXPECT_TRUE(watch.take_notices().empty()) << "within the grace";
  watch.process(Clock::now() + 6s);
  const std::vector<Notice> notices = watch.take_notices();
  ASSERT_EQ(notices.size(), 1u);
  EXPECT_NE(notices[0].summary.find("allow USB debugging"), std::string::npos)
      << notices[0].summary;
  EXPECT_NE(notices[0].body.find("http://127.0.0.1:8004/"), std::string::npos) << notices[0].body;
  EXPECT_EQ(notices[0].body.find("0123456789ABCDEF"), std::string::npos) << notices[0].body;
  EXPECT_EQ(notices[0].summary.find("0123456789ABCDEF"), std::string::npos);
  EXPECT_EQ(session_asked, 1);

  watch.process(Clock::now() + 7min);
  EXPECT_TRUE(watch.take_notices().empty()) << "nothing while the state stands";
  EXPECT_EQ(watch.next_wake(), std::nullopt);
}

// note_device_request() from many threads at once, while watches come and
// go, and with none at all.
TEST(DeviceWatchRequests, MayBeNotedFromAnyThread) {
  UsbTree tree;
  std::uint16_t port = 0;
  close(listen_on_free_port(port));
  note_device_request();  // no watch: nothing happens
  std::vector<std::thread> threads;
  std::atomic<bool> stop{false};
  for (int i = 0; i < 4; ++i) {
    threads.emplace_back([&] {
      while (!stop) note_device_request();
    });
  }
  for (int round = 0; round < 20; ++round) {
    DeviceWatch watch(config_for(tree, port, std::nullopt));
    pollfd ready{watch.fd(), POLLIN, 0};
    EXPECT_EQ(poll(&ready, 1, 5000), 1) << "a request wakes the watch";
    watch.process(Clock::now());
  }
  stop = true;
  for (auto& thread : threads) thread.join();
}

}  // namespace
}  // namespace quorbel::testing
