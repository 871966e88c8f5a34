// The status page in headless chromium: the page itself renders and refreshes
// under its own Content-Security-Policy (the refresh shows what adb says by
// then, and a device's name stays text), a name rebound to 127.0.0.1 gets no
// facts, and a page of another origin cannot read /status.json. A screenshot
// of the page is kept in the build tree as the test's artefact.
#include <gtest/gtest.h>

#include <sstream>

#include "agent_fixture.hpp"
#include "command.hpp"
#include "files.hpp"
#include "page_server.hpp"
#include "status_fakes.hpp"
#include "tooling/shell_quote.hpp"

namespace quorbel::testing {
namespace {

const std::string PLAIN_LIST =
    "List of devices attached\nemulator-5554\tdevice\nR58M123ABC\tdevice\n"
    "AAAA1111\tunauthorized\n192.168.1.20:5555\tdevice\n<b>x</b>\toffline\n\n";
const std::string LONG_LIST =
    "List of devices attached\n"
    "emulator-5554          device product:sdk_gphone64_x86_64 model:sdk_gphone64_x86_64 "
    "device:emu64xa transport_id:1\n"
    "R58M123ABC             device usb:1-1 product:beyond1 model:SM_G973F device:beyond1 "
    "transport_id:2\n"
    "AAAA1111               unauthorized usb:1-2 transport_id:3\n"
    "192.168.1.20:5555      device product:cheetah model:Pixel_7_Pro device:cheetah "
    "transport_id:4\n"
    "<b>x</b>               offline usb:1-3 transport_id:5\n\n";
// The same devices once USB debugging was allowed on AAAA1111.
const std::string PLAIN_LIST_ALLOWED =
    "List of devices attached\nemulator-5554\tdevice\nR58M123ABC\tdevice\n"
    "AAAA1111\tdevice\n192.168.1.20:5555\tdevice\n<b>x</b>\toffline\n\n";
const std::string LONG_LIST_ALLOWED =
    "List of devices attached\n"
    "emulator-5554          device product:sdk_gphone64_x86_64 model:sdk_gphone64_x86_64 "
    "device:emu64xa transport_id:1\n"
    "R58M123ABC             device usb:1-1 product:beyond1 model:SM_G973F device:beyond1 "
    "transport_id:2\n"
    "AAAA1111               device usb:1-2 product:sunfish model:Pixel_4a device:sunfish "
    "transport_id:3\n"
    "192.168.1.20:5555      device product:cheetah model:Pixel_7_Pro device:cheetah "
    "transport_id:4\n"
    "<b>x</b>               offline usb:1-3 transport_id:5\n\n";

class StatusPageBrowser : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto found = find_program("chromium");
    if (!found) GTEST_SKIP() << "chromium is not installed (Debian package chromium)";
    chromium_ = *found;
    fake_status_adb(tools, PLAIN_LIST, LONG_LIST, companion_installed_on(tools, "emulator-5554"));
    tools.fake_script("run-emulator",
                      "echo 'run-emulator: emulator-5554 runs already; starting waits for its "
                      "boot'\n");
  }

  // Runs a fresh headless chromium on `url` with `flags` before it.
  CommandResult chromium(const std::string& url, const std::vector<std::string>& flags) {
    const fs::path dir = tools.scratch() / ("browser-" + std::to_string(++runs_));
    fs::create_directories(dir / "profile");
    fs::create_directories(dir / "home");
    std::vector<std::string> argv = {
        chromium_.string(), "--headless", "--no-sandbox", "--disable-gpu", "--disable-quic",
        "--no-first-run", "--disable-background-networking", "--disable-component-update",
        "--disable-sync", "--user-data-dir=" + (dir / "profile").string(),
        // A name that a hostile page would rebind to 127.0.0.1.
        "--host-resolver-rules=MAP rebind.test 127.0.0.1, EXCLUDE 127.0.0.1, MAP * ~NOTFOUND",
        "--timeout=60000"};
    argv.insert(argv.end(), flags.begin(), flags.end());
    argv.push_back(url);
    return run_command(argv, 120s,
                       {.env = {"HOME=" + (dir / "home").string(), "TMPDIR=" + dir.string()}});
  }

  PortLock port;
  ToolsFolder tools;
  fs::path chromium_;
  int runs_ = 0;
};

TEST_F(StatusPageBrowser, RendersRefreshesAndKeepsAScreenshot) {
  // The first look asks the ready devices for the companion app only after
  // it has read both device lists; that question also swaps in the lists in
  // which AAAA1111 is allowed. So the page as first served shows AAAA1111
  // waiting, and only a refresh can show it ready.
  const fs::path plain = tools.scratch() / "plain";  // the lists that fake_status_adb prints
  const fs::path detailed = tools.scratch() / "long";
  const fs::path plain_allowed = tools.scratch() / "plain-allowed";
  const fs::path detailed_allowed = tools.scratch() / "long-allowed";
  write_file(plain_allowed, PLAIN_LIST_ALLOWED);
  write_file(detailed_allowed, LONG_LIST_ALLOWED);
  fake_status_adb(tools, PLAIN_LIST, LONG_LIST,
                  companion_installed_on(tools, "emulator-5554") + "; mv -f " +
                      shell_quote(plain_allowed.string()) + " " + shell_quote(plain.string()) +
                      " 2>/dev/null; mv -f " + shell_quote(detailed_allowed.string()) + " " +
                      shell_quote(detailed.string()) + " 2>/dev/null");
  Agent agent(tools);
  // Virtual time lets the page's two-second refresh run before the dump.
  const CommandResult dom =
      chromium("http://127.0.0.1:8004/", {"--virtual-time-budget=5000", "--dump-dom"});
  ASSERT_TRUE(dom.finished) << "chromium did not end in time";
  EXPECT_EQ(dom.status, 0) << dom.err;
  for (const char* text :
       {"the emulator that /echeck/ reports", "the device that /ucheck/ and /utest/ report",
        "ready, but not reported: the serial has characters other than letters, digits and "
        "underscores (a network or mDNS device)",
        "installed, version 2.65", "not installed", "&lt;b&gt;x&lt;/b&gt;", "SM_G973F",
        "emulator-5554 runs already", "Installed as",
        // AAAA1111 as the refresh found it: ready, behind R58M123ABC.
        "Pixel_4a", "ready, but a device listed before it is reported",
        // Written by the page's script when its refresh came back.
        "the page looks again every two seconds"}) {
    EXPECT_NE(dom.out.find(text), std::string::npos) << text << " not in the page:\n" << dom.out;
  }
  EXPECT_EQ(dom.out.find("waiting for you to allow USB debugging"), std::string::npos)
      << "the refresh did not replace the first look:\n"
      << dom.out;
  EXPECT_EQ(dom.out.find("<b>x</b>"), std::string::npos) << "a device's name became markup";
  EXPECT_EQ(dom.err.find("Content Security Policy"), std::string::npos) << dom.err;

  // The picture shows the first look again, with a phone waiting for USB
  // debugging among the devices.
  write_file(plain, PLAIN_LIST);
  write_file(detailed, LONG_LIST);
  const fs::path picture = fs::path(QUORBEL_ARTEFACT_DIR) / "status-page.png";
  fs::remove(picture);
  const CommandResult shot = chromium(
      "http://127.0.0.1:8004/", {"--window-size=1280,1000", "--screenshot=" + picture.string()});
  ASSERT_TRUE(shot.finished) << "chromium did not end in time";
  EXPECT_EQ(shot.status, 0) << shot.err;
  ASSERT_TRUE(fs::exists(picture)) << shot.err;
  EXPECT_EQ(read_file(picture).substr(0, 8), "\x89PNG\r\n\x1a\n");
}

TEST_F(StatusPageBrowser, AReboundNameGetsNoFacts) {
  Agent agent(tools);
  const CommandResult dom = chromium("http://rebind.test:8004/status.json", {"--dump-dom"});
  ASSERT_TRUE(dom.finished) << "chromium did not end in time";
  EXPECT_NE(dom.out.find("Forbidden"), std::string::npos) << dom.out;
  EXPECT_EQ(dom.out.find("R58M123ABC"), std::string::npos) << dom.out;
}

// A page of another origin calls /status.json: the request may reach the
// agent, but the browser gives the page nothing to read.
TEST_F(StatusPageBrowser, AnotherOriginCannotRead) {
  const std::string page = R"(<!doctype html>
<html><head><meta charset="utf-8"><title>Another origin</title></head>
<body><img src="/hold.gif" alt=""><pre id="report"></pre>
<script>
async function attempt(init) {
  try {
    const response = await fetch("http://127.0.0.1:8004/status.json", init);
    const body = await response.text();
    return "read " + response.type + " " + body.length + " " + body.slice(0, 40);
  } catch (error) {
    return "failed " + error.name;
  }
}
(async () => {
  const report = [await attempt({}), await attempt({mode: "no-cors"})].join("\n");
  document.getElementById("report").textContent = report;
  await fetch("/report", {method: "POST", body: report});
})();
</script></body></html>
)";
  PageServer server(9000, page);
  Agent agent(tools);
  const CommandResult browser = chromium("http://127.0.0.1:9000/", {"--dump-dom"});
  ASSERT_TRUE(browser.finished) << "chromium did not end in time";
  const auto report = server.report();
  ASSERT_TRUE(report.has_value()) << "no report; the server was asked for:\n" << server.requests();
  std::istringstream lines(*report);
  std::string cors, opaque;
  std::getline(lines, cors);
  std::getline(lines, opaque);
  EXPECT_EQ(cors, "failed TypeError") << "a CORS fetch read the facts";
  // Cross-Origin-Resource-Policy: same-origin: not even an opaque answer.
  EXPECT_EQ(opaque, "failed TypeError") << "a no-cors fetch got the answer";
  EXPECT_EQ(report->find("R58M123ABC"), std::string::npos) << *report;
}

}  // namespace
}  // namespace quorbel::testing
