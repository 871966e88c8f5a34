// Another account holding what the agent needs: port 8004 at start-up, and
// adb's server port when the status page looks. A listener of another
// account is python3 run through setpriv as uid 4242 (no login name here);
// each case is set against a listener of the agent's own account.
#include <gtest/gtest.h>
#include <unistd.h>

#include <optional>
#include <string>
#include <vector>

#include "account_listener.hpp"
#include "agent_fixture.hpp"
#include "ports.hpp"
#include "status_fakes.hpp"

namespace quorbel::testing {
namespace {

constexpr uid_t OTHER_UID = 4242;

class AccountHolders : public ::testing::Test {
 protected:
  PortLock port;
};

struct Holder {
  const char* what;
  std::optional<uid_t> uid;  // none: the agent's own account
};

const Holder HOLDERS[] = {{"another account's listener", OTHER_UID},
                          {"a listener of the agent's own account", std::nullopt}};

bool has(const std::string& text, const std::string& words) {
  return text.find(words) != std::string::npos;
}

TEST_F(AccountHolders, Port8004HolderIsNamedByItsAccount) {
  for (const Holder& holder : HOLDERS) {
    SCOPED_TRACE(holder.what);
    ToolsFolder tools;
    tools.fake_adb("exit 0\n");
    tools.fake_script("kill-emulator", "exit 0\n");
    AccountListener listener(holder.uid, 8004, "", tools.scratch());
    Agent agent(tools, {tools.agent(), {}, {}, false});
    EXPECT_EQ(agent.wait(), 1);
    const std::string err = agent.err();
    EXPECT_TRUE(has(err, "Cannot listen on 127.0.0.1:8004")) << err;
    if (holder.uid) {
      EXPECT_TRUE(has(err, "uid 4242")) << err;
      EXPECT_TRUE(has(err, "not this user's")) << err;
      EXPECT_FALSE(has(err, "Quorbel agent may"))
          << "an agent of the user's own is blamed: " << err;
    } else {
      EXPECT_TRUE(has(err, "another Quorbel agent may already be running")) << err;
      EXPECT_TRUE(has(err, "python3")) << "the program is not named: " << err;
      EXPECT_TRUE(has(err, "(pid " + std::to_string(listener.pid()) + ")")) << err;
      EXPECT_TRUE(has(err, "uid " + std::to_string(getuid()))) << err;
    }
    // The exit hook ran the stops as ever.
    expect_shutdown_ran_once(agent, tools);
  }
}

TEST_F(AccountHolders, AdbServerOfAnotherAccountIsNamedAndNoAdbCommandRuns) {
  for (const Holder& holder : HOLDERS) {
    SCOPED_TRACE(holder.what);
    ToolsFolder tools;
    fake_status_adb(tools, "List of devices attached\n", "List of devices attached\n", "exit 0");
    tools.fake_script("run-emulator", "exit 1\n");
    const std::uint16_t adb_port = free_port();
    // Version 41, as the fake adb says it is ("1.0.41"): only the account differs.
    AccountListener server(holder.uid, adb_port, "OKAY00040029", tools.scratch());
    Agent agent(tools,
                {tools.agent(), {}, {"ANDROID_ADB_SERVER_PORT=" + std::to_string(adb_port)}, true});
    const HttpReply json = get("/status.json");
    const HttpReply page = get("/");
    ASSERT_EQ(json.status, 200);
    ASSERT_EQ(page.status, 200);
    const uid_t server_uid = holder.uid.value_or(getuid());
    EXPECT_TRUE(has(json.body, R"("uid": ")" + std::to_string(server_uid) + "\"")) << json.body;
    const auto calls = tools.calls("adb");
    if (holder.uid) {
      EXPECT_TRUE(has(json.body, R"("other_account": true)")) << json.body;
      for (const std::string words : {"uid 4242", "serves every adb client of this computer",
                                      "adb kill-server", "ANDROID_ADB_SERVER_PORT"}) {
        EXPECT_TRUE(has(page.body, words)) << words << " not on the page: " << page.body;
        EXPECT_TRUE(has(json.body, words)) << words << " not in /status.json: " << json.body;
      }
      EXPECT_TRUE(calls.empty()) << "adb ran " << calls.size() << " times";
    } else {
      // The user's own server of the tools folder's version is asked for its
      // devices over adb's protocol, or adb lists them: either way the list
      // was looked up.
      EXPECT_TRUE(has(json.body, R"("other_account": false)")) << json.body;
      EXPECT_FALSE(has(page.body, "serves every adb client")) << page.body;
      const auto devices = json.body.find(R"("devices": {)");
      ASSERT_NE(devices, std::string::npos) << json.body;
      EXPECT_EQ(json.body.compare(devices, 35, R"("devices": {"answered": true, "note)"), 0)
          << "the page did not look up the devices of the user's own server: " << json.body;
    }
  }
}

}  // namespace
}  // namespace quorbel::testing
