// The status page in headless chromium and firefox: the page itself renders
// and refreshes under its own Content-Security-Policy (the refresh shows what
// adb says by then, and a device's name stays text), a name rebound to
// 127.0.0.1 gets no facts, and a page of another origin cannot read
// /status.json. A screenshot of the page in each browser is kept in the
// build tree as the test's artefact.
#include <gtest/gtest.h>

#include <sstream>

#include "agent_fixture.hpp"
#include "browser_driver.hpp"
#include "files.hpp"
#include "page_server.hpp"
#include "status_fakes.hpp"
#include "tooling/commands/shell_quote.hpp"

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

class StatusPageBrowser : public ::testing::TestWithParam<std::string> {
 protected:
  void SetUp() override {
    if (const auto missing = driver.missing()) GTEST_SKIP() << *missing;
    fake_status_adb(tools, PLAIN_LIST, LONG_LIST, companion_installed_on(tools, "emulator-5554"));
    tools.fake_script("run-emulator",
                      "echo 'run-emulator: emulator-5554 runs already; starting waits for its "
                      "boot'\n");
  }

  BrowserDriver driver{GetParam()};
  PortLock port;
  ToolsFolder tools;
};

// Written by the page's script when its refresh came back.
constexpr const char* REFRESHED = "the page looks again every two seconds";

// The width and height a PNG file's header gives.
std::pair<unsigned, unsigned> png_size(const std::string& png) {
  const auto number = [&](std::size_t at) {
    unsigned value = 0;
    for (std::size_t i = at; i < at + 4; ++i)
      value = value << 8 | static_cast<unsigned char>(png[i]);
    return value;
  };
  if (png.size() < 24) return {0, 0};
  return {number(16), number(20)};
}

TEST_P(StatusPageBrowser, RendersRefreshesAndKeepsAScreenshot) {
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
  // The page's two-second refresh runs before the visit ends.
  const PageSeen page =
      driver.visit({.url = "http://127.0.0.1:8004/",
                    .wait_for = std::string("document.getElementById('updated').textContent"
                                            ".includes('") +
                                REFRESHED + "')"},
                   tools.scratch());
  ASSERT_TRUE(page.ok()) << page.said();
  EXPECT_EQ(page.status, 200);
  for (const char* text :
       {"the emulator that /echeck/ reports", "the device that /ucheck/ and /utest/ report",
        "ready, but not reported: the serial has characters other than letters, digits and "
        "underscores (a network or mDNS device)",
        "installed, version 2.65", "not installed", "&lt;b&gt;x&lt;/b&gt;", "SM_G973F",
        "emulator-5554 runs already", "Installed as",
        // AAAA1111 as the refresh found it: ready, behind R58M123ABC.
        "Pixel_4a", "ready, but a device listed before it is reported", REFRESHED}) {
    EXPECT_NE(page.dom.find(text), std::string::npos) << text << " not in the page:\n" << page.dom;
  }
  EXPECT_EQ(page.dom.find("waiting for you to allow USB debugging"), std::string::npos)
      << "the refresh did not replace the first look:\n"
      << page.dom;
  EXPECT_EQ(page.dom.find("<b>x</b>"), std::string::npos) << "a device's name became markup";
  EXPECT_TRUE(page.violations.empty()) << "the page broke its own Content-Security-Policy:\n"
                                       << page.said();

  // The picture shows the first look again, with a phone waiting for USB
  // debugging among the devices.
  write_file(plain, PLAIN_LIST);
  write_file(detailed, LONG_LIST);
  const fs::path picture =
      fs::path(QUORBEL_ARTEFACT_DIR) /
      (GetParam() == "chromium" ? "status-page.png" : "status-page-" + GetParam() + ".png");
  fs::remove(picture);
  const PageSeen shot =
      driver.visit({.url = "http://127.0.0.1:8004/", .screenshot = picture}, tools.scratch());
  ASSERT_TRUE(shot.ok()) << shot.said();
  EXPECT_NE(shot.dom.find("waiting for you to allow USB debugging"), std::string::npos) << shot.dom;
  const std::string png = read_file(picture);
  EXPECT_EQ(png.substr(0, 8), "\x89PNG\r\n\x1a\n");
  EXPECT_EQ(png_size(png), (std::pair<unsigned, unsigned>{1280, 1000}));
}

TEST_P(StatusPageBrowser, AReboundNameGetsNoFacts) {
  Agent agent(tools);
  const PageSeen page = driver.visit(
      {.url = "http://rebind.test:8004/status.json", .names = {"rebind.test"}}, tools.scratch());
  ASSERT_TRUE(page.ok()) << page.said();
  EXPECT_EQ(page.status, 403);
  EXPECT_NE(page.dom.find("Forbidden"), std::string::npos) << page.dom;
  EXPECT_EQ(page.dom.find("R58M123ABC"), std::string::npos) << page.dom;
}

// A page of another origin calls /status.json: the request may reach the
// agent, but the browser gives the page nothing to read.
TEST_P(StatusPageBrowser, AnotherOriginCannotRead) {
  const std::string page = R"(<!doctype html>
<html><head><meta charset="utf-8"><title>Another origin</title></head>
<body><pre id="report"></pre>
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
  document.body.dataset.done = "yes";
})();
</script></body></html>
)";
  PageServer server(9000, page);
  Agent agent(tools);
  const PageSeen seen = driver.visit(
      {.url = "http://127.0.0.1:9000/", .wait_for = R"(document.body.dataset.done === "yes")"},
      tools.scratch());
  ASSERT_TRUE(seen.ok()) << seen.said();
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

std::string browser_name(const ::testing::TestParamInfo<std::string>& info) {
  return info.param;
}

INSTANTIATE_TEST_SUITE_P(Each, StatusPageBrowser, ::testing::ValuesIn(BROWSERS), browser_name);

}  // namespace
}  // namespace quorbel::testing
