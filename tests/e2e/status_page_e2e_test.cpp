// The status page with real adb, the shipped adb wrapper and run-emulator,
// and the stand-in emulator: it names the emulator that /echeck/ reports and
// says whether the companion package is installed on it.
#include <gtest/gtest.h>

#include <optional>

#include "agent_fixture.hpp"
#include "agent_replies.hpp"
#include "companion_commands.hpp"
#include "files.hpp"
#include "real_adb.hpp"

namespace quorbel::testing {
namespace {

class StatusPageWithStandin : public ::testing::Test {
 protected:
  PortLock port;
};

// The part of the JSON text about one device.
std::string device_part(const std::string& json, const std::string& serial) {
  const auto at = json.find(R"({"serial": ")" + serial + "\"");
  if (at == std::string::npos) return {};
  const auto end = json.find(R"({"serial": )", at + 1);
  return json.substr(at, end == std::string::npos ? end : end - at);
}

TEST_F(StatusPageWithStandin, ReportsTheEmulatorAndItsCompanion) {
  struct Case {
    const char* what;
    std::vector<std::string> options;
    std::string companion;  // the member as the page writes it
  };
  const Case cases[] = {
      {"companion installed",
       {"--console-port", "5554", "--no-announce", "--package", "org.quorbel.companion:2.65"},
       R"("installed": true, "version": "2.65")"},
      {"companion missing",
       {"--console-port", "5554", "--no-announce"},
       R"("installed": false, "version": "")"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    AdbSandbox adb;
    ToolsFolder tools;
    tools.real_adb_wrapper();
    tools.write_script("run-emulator", read_file(fs::path(QUORBEL_SCRIPTS_DIR) / "run-emulator"));
    Standin standin(tools.scratch(), c.options, adb.env());
    Agent agent(tools, {tools.agent(), {}, adb.env(), true});
    // The page is the first to ask: its commands start the adb server, and
    // none of them fails for that.
    const HttpReply first = get("/status.json");
    ASSERT_EQ(first.status, 200);
    EXPECT_NE(first.body.find(R"("devices": {"answered": true, "note": "")"), std::string::npos)
        << first.body;
    EXPECT_NE(first.body.find(R"("adb": {"answered": true, "note": "")"), std::string::npos)
        << first.body;
    EXPECT_EQ(first.body.find("cannot list the devices"), std::string::npos) << first.body;
    // The adb server finds the stand-in on port 5555 when it starts.
    ASSERT_TRUE(eventually([&] { return get("/echeck/").body == device_reply("emulator-5554"); }))
        << get("/echeck/").body << "\n"
        << standin.err();

    const HttpReply reply = get("/status.json");
    ASSERT_EQ(reply.status, 200);
    const std::string& json = reply.body;
    EXPECT_NE(json.find(R"("echeck": "emulator-5554")"), std::string::npos) << json;
    EXPECT_NE(json.find(R"("ucheck": null)"), std::string::npos) << json;
    const std::string device = device_part(json, "emulator-5554");
    ASSERT_FALSE(device.empty()) << json;
    for (const std::string& part :
         {std::string(R"("state": "device")"), std::string(R"("model": "Quorbel_stand_in")"),
          std::string(R"("verdict": "reported_emulator")"),
          std::string("the emulator that /echeck/ reports"), c.companion}) {
      EXPECT_NE(device.find(part), std::string::npos) << part << " in " << device;
    }
    // Debian's adb says where it is; run-emulator's check sees the running one.
    EXPECT_NE(json.find(R"("installed_as": "/usr/lib/android-sdk/platform-tools/adb")"),
              std::string::npos)
        << json;
    EXPECT_NE(json.find(R"("text": "run-emulator: emulator-5554 runs already)"), std::string::npos)
        << json;
    EXPECT_NE(standin.commands().size(), 0u);
    for (const auto& command : standin.commands()) {
      EXPECT_EQ(command, "dumpsys package org.quorbel.companion") << "the page ran more";
    }

    const HttpReply page = get("/");
    EXPECT_NE(page.body.find("installed"), std::string::npos);
    EXPECT_NE(page.body.find("the emulator that /echeck/ reports"), std::string::npos);
  }
}

}  // namespace
}  // namespace quorbel::testing
