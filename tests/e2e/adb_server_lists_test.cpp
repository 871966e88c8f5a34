// The status page and an adb server of the tools folder's version: the page
// asks it for the device lists over adb's protocol instead of running adb,
// and says the same as adb's commands would; it runs `adb version` again only
// when adb changed, and run-emulator's check again when the device list did.
#include <gtest/gtest.h>

#include <algorithm>

#include "agent_fixture.hpp"
#include "command.hpp"
#include "files.hpp"
#include "real_adb.hpp"
#include "status_fakes.hpp"

namespace quorbel::testing {
namespace {

class AdbServerLists : public ::testing::Test {
 protected:
  PortLock port;
};

std::size_t calls_of(const ToolsFolder& tools, const std::string& tool,
                     const std::vector<std::string>& args) {
  const auto calls = tools.calls(tool);
  return static_cast<std::size_t>(std::count(calls.begin(), calls.end(), args));
}

// Debian's adb and its server, the stand-in emulator as a device. The tools
// folder's adb records each call, then runs Debian's adb; it keeps the
// agent's end from stopping the server, so that both agents see one server.
TEST_F(AdbServerLists, PageSaysWhatAdbsCommandsSay) {
  AdbSandbox adb;
  ToolsFolder tools;
  tools.fake_adb("[ \"$1\" != kill-server ] || exit 0\nexec /usr/bin/adb \"$@\"\n");
  tools.fake_script("run-emulator", "echo 'run-emulator: no AVD'\nexit 1\n");
  // The agent's end runs kill-emulator, which must not stop the stand-in.
  tools.fake_script("kill-emulator", "exit 0\n");
  Standin standin(tools.scratch(), {"--console-port", "5570", "--no-announce"}, adb.env());
  // The server finds the stand-in when it starts.
  ASSERT_EQ(adb.adb({"start-server"}).status, 0);
  ASSERT_TRUE(adb.wait_for_device(standin.serial())) << standin.err();

  struct Seen {
    std::string json;
    std::size_t list_runs;
  };
  const auto look = [&](const std::vector<std::string>& extra) {
    const std::size_t before =
        calls_of(tools, "adb", {"devices"}) + calls_of(tools, "adb", {"devices", "-l"});
    std::vector<std::string> env = adb.env();
    env.insert(env.end(), extra.begin(), extra.end());
    Agent agent(tools, {tools.agent(), {}, env, true});
    Seen seen{get("/status.json").body, 0};
    get("/");  // the page's own look-up
    seen.list_runs =
        calls_of(tools, "adb", {"devices"}) + calls_of(tools, "adb", {"devices", "-l"}) - before;
    return seen;
  };

  const Seen asked = look({});
  // ADB_SERVER_SOCKET names the same server, and makes the page run adb.
  const Seen spawned = look({"ADB_SERVER_SOCKET=tcp:127.0.0.1:" + std::to_string(adb.port())});
  EXPECT_EQ(asked.list_runs, 0u) << "the lists came from adb, not from the server";
  EXPECT_EQ(spawned.list_runs, 4u) << "both lists for each of two look-ups";
  EXPECT_NE(asked.json.find(R"("serial": ")" + standin.serial() + "\""), std::string::npos)
      << asked.json;
  EXPECT_NE(asked.json.find(R"("model": "Quorbel_stand_in")"), std::string::npos) << asked.json;
  EXPECT_EQ(asked.json, spawned.json);
}

// No server on the port the agent is given: adb's commands run, and `adb
// version` again only when adb changed; run-emulator's check again when the
// device list changed.
TEST_F(AdbServerLists, VersionAndEmulatorCheckRunAgainOnlyWhenWhatTheySayMayHaveChanged) {
  ToolsFolder tools;
  fake_status_adb(tools, "List of devices attached\n\n", "List of devices attached\n\n", "exit 0");
  tools.fake_script("run-emulator", "echo 'run-emulator: would start Pixel_7'\nexit 0\n");
  const std::string no_server = "ANDROID_ADB_SERVER_PORT=" + std::to_string(free_port());
  Agent agent(tools, {tools.agent(), {}, {no_server}, true});
  const auto look = [&](const char* when) {
    const HttpReply json = get("/status.json");
    EXPECT_EQ(json.status, 200) << when;
    EXPECT_NE(json.body.find("run-emulator: would start Pixel_7"), std::string::npos)
        << when << ": the check's last answer is missing from the page: " << json.body;
    return json.body;
  };
  for (const char* when : {"first", "second", "third"}) look(when);
  EXPECT_EQ(calls_of(tools, "adb", {"version"}), 1u);
  EXPECT_EQ(tools.calls("run-emulator").size(), 1u);
  EXPECT_EQ(calls_of(tools, "adb", {"devices"}), 3u) << "the lists run for every look-up";

  write_file(tools.scratch() / "plain", "List of devices attached\nemulator-5554\tdevice\n\n");
  write_file(tools.scratch() / "long",
             "List of devices attached\nemulator-5554          device product:sdk model:Pixel_7 "
             "device:emu64x transport_id:1\n\n");
  const std::string listed = look("a device came");
  EXPECT_NE(listed.find(R"("serial": "emulator-5554")"), std::string::npos) << listed;
  EXPECT_EQ(tools.calls("run-emulator").size(), 2u) << "the device list changed";
  look("the same list again");
  EXPECT_EQ(tools.calls("run-emulator").size(), 2u);
  EXPECT_EQ(calls_of(tools, "adb", {"version"}), 1u);

  // A newer adb in its place: the same file with a new modification time.
  fs::last_write_time(tools.adb(), fs::last_write_time(tools.adb()) + std::chrono::seconds(2));
  look("adb touched");
  EXPECT_EQ(calls_of(tools, "adb", {"version"}), 2u) << "adb changed";
  look("adb the same since");
  EXPECT_EQ(calls_of(tools, "adb", {"version"}), 2u);
}

}  // namespace
}  // namespace quorbel::testing
