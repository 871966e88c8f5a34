// Another account holding what the agent needs: port 8004 at start-up, and
// adb's server port when the status page looks. A listener of another
// account is python3 run through setpriv as uid 4242 (no login name here);
// each case is set against a listener of the agent's own account. A listener
// whose account cannot be told is one that the kernel's tables do not show
// the agent: the preloaded library refuses it /proc/net/tcp.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <optional>
#include <string>
#include <vector>

#include "account_listener.hpp"
#include "accounts.hpp"
#include "agent_fixture.hpp"
#include "files.hpp"
#include "ports.hpp"
#include "status_fakes.hpp"
#include "tooling/commands/shell_quote.hpp"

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

// Whoever runs it, a server that the agent cannot tell the account of may be
// another account's: the page runs nothing that would act through it.
TEST_F(AccountHolders, AdbServerWhoseAccountCannotBeToldIsNotAskedAndNoAdbCommandRuns) {
  for (const Holder& holder : HOLDERS) {
    SCOPED_TRACE(holder.what);
    ToolsFolder tools;
    fake_status_adb(tools, "List of devices attached\nR58M\tdevice\n\n",
                    "List of devices attached\nR58M device usb:1-3 model:SM_A520F\n\n", "exit 0");
    tools.fake_script("run-emulator", "exit 1\n");
    const std::uint16_t adb_port = free_port();
    AccountListener server(holder.uid, adb_port, "OKAY00040029", tools.scratch());
    std::vector<std::string> env = denying_lookups("tcp-table");
    env.push_back("ANDROID_ADB_SERVER_PORT=" + std::to_string(adb_port));
    Agent agent(tools, {tools.agent(), {}, env, true});
    const HttpReply json = get("/status.json");
    const HttpReply page = get("/");
    ASSERT_EQ(json.status, 200);
    ASSERT_EQ(page.status, 200);
    EXPECT_TRUE(has(json.body, R"("account_unknown": true)")) << json.body;
    EXPECT_TRUE(has(json.body, R"("uid": null)")) << json.body;
    const std::string words = "could not tell which account the adb server on port " +
                              std::to_string(adb_port) + " runs as";
    EXPECT_TRUE(has(page.body, words)) << page.body;
    EXPECT_TRUE(has(json.body, words)) << json.body;
    EXPECT_FALSE(has(json.body, "R58M")) << "the server's devices are shown: " << json.body;
    EXPECT_TRUE(tools.calls("adb").empty()) << "adb ran " << tools.calls("adb").size() << " times";
    EXPECT_TRUE(tools.calls("run-emulator").empty()) << "run-emulator's check ran";
  }
}

// A server that adb's own command meets where none ran as the page looked (as
// when adb starts one, or another account starts theirs meanwhile): the lists
// are that server's, shown only when it is the user's own. The fake adb's
// `devices` starts a listener that holds every connection it takes (python3,
// through setpriv for another account) and lists a phone.
TEST_F(AccountHolders, ListsFromAServerStartedMeanwhileAreShownOnlyWhenItIsTheUsers) {
  for (const Holder& holder : {Holder{"nobody's server", NOBODY_UID}, HOLDERS[1]}) {
    SCOPED_TRACE(holder.what);
    ToolsFolder tools;
    const std::uint16_t adb_port = free_port();
    const fs::path pid_file = tools.scratch() / "server.pid";
    const fs::path ready = tools.scratch() / "server.ready";
    const std::string account = holder.uid ? "setpriv --reuid " + std::to_string(*holder.uid) +
                                                 " --regid " + std::to_string(*holder.uid) +
                                                 " --clear-groups "
                                           : "";
    const std::string server =
        "import socket, sys\n"
        "server = socket.socket()\n"
        "server.bind(('127.0.0.1', int(sys.argv[1])))\n"
        "server.listen(16)\n"
        "print('listening', flush=True)\n"
        "held = []\n"
        "while True:\n"
        "    held.append(server.accept()[0])\n";
    write_file(tools.scratch() / "server.py", server);
    // The shell opens its output file before setpriv takes the other account.
    tools.fake_adb(
        "case \"$1\" in\n"
        "  devices)\n"
        "    if [ ! -s " +
        shell_quote(pid_file.string()) +
        " ]; then\n"
        "      setsid " +
        account + "/usr/bin/python3 -I " + shell_quote((tools.scratch() / "server.py").string()) +
        " " + std::to_string(adb_port) + " < /dev/null > " + shell_quote(ready.string()) +
        " 2>&1 &\n"
        "      echo $! > " +
        shell_quote(pid_file.string()) +
        "\n"
        "      n=0; until grep -q listening " +
        shell_quote(ready.string()) +
        " || [ $n -ge 400 ]; do sleep 0.05; n=$((n+1)); done\n"
        "    fi\n"
        "    echo 'List of devices attached'\n"
        "    if [ \"$2\" = -l ]; then echo 'R58M device usb:1-3 model:SM_A520F';\n"
        "    else printf 'R58M\\tdevice\\n'; fi ;;\n"
        "  version) echo 'Android Debug Bridge version 1.0.41' ;;\n"
        "esac\nexit 0\n");
    if (holder.uid) tools.open_to(*holder.uid);  // it reads server.py
    tools.fake_script("run-emulator", "exit 1\n");
    // Nothing listens on the port when the page looks.
    Agent agent(tools,
                {tools.agent(), {}, {"ANDROID_ADB_SERVER_PORT=" + std::to_string(adb_port)}, true});
    // The server that adb started is ended by its pid, whatever happens.
    struct ServerReaper {
      fs::path pid_file;
      ~ServerReaper() {
        const std::string pid = read_file(pid_file);
        if (pid.empty()) return;
        if (read_file("/proc/" + std::to_string(std::stoi(pid)) + "/cmdline").find("python3") !=
            std::string::npos) {
          kill(std::stoi(pid), SIGKILL);
        }
      }
    } reaper{pid_file};
    const HttpReply json = get("/status.json");
    const HttpReply page = get("/");
    ASSERT_FALSE(read_file(pid_file).empty()) << "adb's devices did not run: " << json.body;
    ASSERT_TRUE(has(read_file(ready), "listening")) << read_file(ready);
    if (holder.uid) {
      EXPECT_FALSE(has(json.body, "R58M")) << "nobody's devices are shown: " << json.body;
      EXPECT_FALSE(has(page.body, "R58M")) << "nobody's devices are shown: " << page.body;
      EXPECT_TRUE(has(json.body, "not shown")) << json.body;
      EXPECT_TRUE(has(json.body, "another account, nobody (uid 65534)")) << json.body;
      EXPECT_TRUE(has(page.body, "another account, nobody (uid 65534)")) << page.body;
    } else {
      EXPECT_TRUE(has(json.body, R"("serial": "R58M")")) << json.body;
      EXPECT_FALSE(has(json.body, "not shown")) << json.body;
    }
  }
}

}  // namespace
}  // namespace quorbel::testing
