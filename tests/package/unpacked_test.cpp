// The package's contents at work, unpacked (dpkg-deb -x): the agent started
// from its tools folder, the launcher, the manual page as man renders it, and
// the user units as systemd-analyze reads them.
#include <signal.h>
#include <unistd.h>

#include "banner.hpp"
#include "expected.hpp"
#include "package_fixture.hpp"

namespace quorbel::testing {
namespace {

TEST_F(Package, ShipsTheScriptsAndALauncherThatStartsTheInstalledAgent) {
  const fs::path root = unpack();
  struct Shipped {
    fs::path in_package;
    std::string in_source;
  };
  const Shipped shipped[] = {
      {INSTALLED_TOOLS / "from-Android-SDK/platform-tools/adb", "adb"},
      {INSTALLED_TOOLS / "run-emulator", "run-emulator"},
      {INSTALLED_TOOLS / "reset-emulator", "reset-emulator"},
      {INSTALLED_TOOLS / "kill-emulator", "kill-emulator"},
  };
  for (const auto& s : shipped) {
    EXPECT_EQ(read_file(below(root, s.in_package)),
              read_file(fs::path(QUORBEL_SCRIPTS_DIR) / s.in_source))
        << s.in_package;
  }

  const auto launcher = lines_of(read_file(below(root, INSTALLED_LAUNCHER)));
  ASSERT_FALSE(launcher.empty());
  EXPECT_EQ(launcher.front(), "#!/bin/sh");
  // The agent's tools folder is the folder of the path it was started by.
  EXPECT_EQ(launcher.back(), "exec " + (INSTALLED_TOOLS / "quorbel-agent").string() + " \"$@\"");
}

// Started from the unpacked tree, the agent takes that tree's folder for its
// tools folder and runs the packaged adb wrapper. The wrapper is pointed at a
// fake SDK adb, so that nothing reaches a real adb server or emulator on this
// machine, not even the packaged kill-emulator as the agent ends.
TEST_F(Package, UnpackedAgentServesFromItsOwnFolder) {
  const fs::path tools_dir = below(unpack(), INSTALLED_TOOLS);
  scratch.fake_adb(
      "if [ \"$1\" = devices ]; then printf 'List of devices attached\\nR58M\\tdevice\\n\\n'; fi\n"
      "exit 0\n");
  const fs::path home = scratch.scratch() / "home";
  fs::create_directories(home);
  const std::vector<std::string> env = {
      "ANDROID_HOME=" + scratch.adb().parent_path().parent_path().string(), "ANDROID_SDK_ROOT=",
      // Should Debian's adb run all the same, its server is a private one.
      "ANDROID_ADB_SERVER_PORT=" + std::to_string(40000 + getpid() % 20000),
      "HOME=" + home.string(), "TMPDIR=" + home.string()};

  PortLock port;
  Agent agent(scratch, {tools_dir / "quorbel-agent", {}, env, true});
  EXPECT_TRUE(tools_dir.string().ends_with("/usr/lib/quorbel-agent")) << tools_dir;
  EXPECT_EQ(banner_of(agent.out_lines()),
            expected_banner(AGENT_VERSION, this_machine(), tools_dir.string()));
  EXPECT_EQ(get("/ping/").body, ok_reply());
  EXPECT_EQ(get("/ucheck/").body, device_reply("R58M")) << agent.err();
  EXPECT_EQ(agent.stop(SIGINT), 0);
  EXPECT_NE(agent.out().find("Killed adb\n"), std::string::npos) << agent.out() << agent.err();
  const auto calls = scratch.calls("adb");
  ASSERT_FALSE(calls.empty());
  EXPECT_EQ(calls.front(), std::vector<std::string>{"devices"});
  EXPECT_EQ(calls.back(), std::vector<std::string>{"kill-server"});
}

// man renders the page without a warning, and the page covers what a user
// of the agent looks up, and how a lab's administrator allows the page in
// the browsers.
TEST_F(Package, ManualPageRendersWithoutWarningsAndCoversTheAgent) {
  const fs::path page = below(unpack(), "/usr/share/man/man1/quorbel-agent.1.gz");
  const CommandResult man =
      // In the C locale man writes plain ASCII.
      run_command({"man", "--warnings", "-l", page.string()}, 60s,
                  {.env = {"MANWIDTH=80", "LC_ALL=C"}});
  ASSERT_TRUE(man.ok()) << man.status << man.err;
  EXPECT_EQ(man.err, "");
  // Plain text: drop man's overstrikes ("x\bx") when it writes them.
  std::string text;
  for (const char c : man.out) {
    if (c == '\b') {
      if (!text.empty()) text.pop_back();
    } else {
      text += c;
    }
  }
  // Words run across lines, justified: one blank between words. A line may
  // also end after a hyphen of a word such as quorbel-agent.socket.
  std::string joined;
  std::string unbroken;
  std::istringstream stream(text);
  for (std::string word; stream >> word;) {
    joined += word + ' ';
    unbroken += word.ends_with('-') ? word : word + ' ';
  }
  const std::string expected[] = {"NAME quorbel-agent - ",
                                  "/ping/",
                                  "/ucheck/",
                                  "/utest/",
                                  "/echeck/",
                                  "/replstart/SERIAL",
                                  "/start/",
                                  "/emulatorreset/",
                                  "/reset/",
                                  "/usr/lib/quorbel-agent",
                                  "from-Android-SDK/platform-tools/adb",
                                  "run-emulator",
                                  "reset-emulator",
                                  "kill-emulator",
                                  "http://127.0.0.1:8004/",
                                  "ANDROID_HOME",
                                  "ANDROID_SDK_ROOT",
                                  "QUORBEL_AVD",
                                  "QUORBEL_BOOT_TIMEOUT",
                                  "QUORBEL_KILL_TIMEOUT",
                                  "QUORBEL_POLL_SECONDS",
                                  "QUORBEL_EMULATOR_LOG",
                                  "SIGTERM",
                                  "EXIT STATUS",
                                  "FILES",
                                  "quorbel-agent.socket",
                                  "quorbel-agent.service",
                                  "systemctl --user enable --now quorbel-agent.socket",
                                  "default.target",
                                  "ConditionUser=!@system",
                                  "systemctl --user mask --now quorbel-agent.socket "
                                  "quorbel-agent.service",
                                  "systemctl --user unmask quorbel-agent.socket "
                                  "quorbel-agent.service",
                                  "systemctl --user start quorbel-agent.service",
                                  "systemctl --global disable",
                                  "403 Forbidden",
                                  "SECURITY",
                                  "Any web page open in the browser can call the agent",
                                  "Browsers ask before a public page reaches",
                                  "LocalNetworkAccessAllowedForUrls",
                                  "LoopbackNetworkAllowedForUrls",
                                  "/etc/chromium/policies/managed/",
                                  "/etc/opt/chrome/policies/managed/",
                                  "SkipDomains",
                                  "/etc/firefox/policies/policies.json"};
  for (const auto& words : expected) {
    EXPECT_TRUE(joined.find(words) != std::string::npos ||
                unbroken.find(words) != std::string::npos)
        << "the page does not mention " << words;
  }
}

// Both units as systemd reads them, and the lines that make them work with
// the agent: the address, readiness, and the agent by its absolute path; and
// those that start them at a person's login: people's accounts only, the
// service wanted by default.target, and each unit enabled with the other.
TEST_F(Package, SystemdAcceptsBothUserUnits) {
  const fs::path root = unpack();
  const fs::path units = below(root, "/usr/lib/systemd/user");
  const std::string socket = read_file(units / "quorbel-agent.socket");
  const std::string service = read_file(units / "quorbel-agent.service");
  EXPECT_NE(socket.find("\nListenStream=127.0.0.1:8004\n"), std::string::npos) << socket;
  EXPECT_NE(service.find("\nType=notify\n"), std::string::npos) << service;
  EXPECT_NE(socket.find("\nConditionUser=!@system\n"), std::string::npos) << socket;
  EXPECT_NE(service.find("\nConditionUser=!@system\n"), std::string::npos) << service;
  EXPECT_NE(service.find("\nWantedBy=default.target\n"), std::string::npos) << service;
  EXPECT_NE(service.find("\nAlso=quorbel-agent.socket\n"), std::string::npos) << service;
  EXPECT_NE(socket.find("\nAlso=quorbel-agent.service\n"), std::string::npos) << socket;
  const std::string exec_start =
      "\nExecStart=" + (INSTALLED_TOOLS / "quorbel-agent").string() + "\n";
  ASSERT_NE(service.find(exec_start), std::string::npos) << service;

  // systemd-analyze checks that ExecStart names an executable: the unpacked
  // one stands in for the installed one, the rest of the unit is as shipped.
  const fs::path check = scratch.scratch() / "units";
  fs::create_directories(check);
  fs::copy_file(units / "quorbel-agent.socket", check / "quorbel-agent.socket");
  std::string checked_service = service;
  checked_service.replace(
      checked_service.find(exec_start), exec_start.size(),
      "\nExecStart=" + below(root, INSTALLED_TOOLS / "quorbel-agent").string() + "\n");
  std::ofstream(check / "quorbel-agent.service") << checked_service;
  const fs::path runtime = scratch.scratch() / "runtime";
  fs::create_directories(runtime);
  fs::permissions(runtime, fs::perms::owner_all);
  const CommandResult verify =
      run_command({"systemd-analyze", "--user", "verify", (check / "quorbel-agent.socket").string(),
                   (check / "quorbel-agent.service").string()},
                  120s,
                  {.env = {"XDG_RUNTIME_DIR=" + runtime.string(),
                           // Documentation=man:quorbel-agent(1) is looked up, in the
                           // package's pages.
                           "MANPATH=" + below(root, "/usr/share/man").string()}});
  EXPECT_TRUE(verify.ok()) << verify.status << verify.out << verify.err;
  // Unknown or misspelt settings are only warned about: none may be.
  EXPECT_EQ(verify.out + verify.err, "");
}

}  // namespace
}  // namespace quorbel::testing
