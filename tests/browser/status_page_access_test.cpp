// The status page for people who do not see it or use no mouse, in headless
// chromium and firefox: axe-core finds nothing against WCAG 2.2 A and AA with
// devices listed and with none; a refresh leaves the focused element and the
// devices' rows the same nodes; what changed among the devices is said in the
// live region, and only that; the refresh pauses from the keyboard, and then
// asks the agent nothing; prefers-reduced-motion stops the page's motion; and
// the tables, the button and the live region are found by their roles.
#include <gtest/gtest.h>

#include <map>
#include <optional>

#include "agent_fixture.hpp"
#include "browser_driver.hpp"
#include "files.hpp"
#include "status_fakes.hpp"

namespace quorbel::testing {
namespace {

// An emulator, a Samsung phone, a phone waiting for USB debugging and a
// network device that is offline.
const std::string PLAIN_LIST =
    "List of devices attached\nemulator-5554\tdevice\nR58M123ABC\tdevice\n"
    "AAAA1111\tunauthorized\n192.168.1.20:5555\toffline\n\n";
const std::string LONG_LIST =
    "List of devices attached\n"
    "emulator-5554          device product:sdk_gphone64_x86_64 model:sdk_gphone64_x86_64 "
    "device:emu64xa transport_id:1\n"
    "R58M123ABC             device usb:1-1 product:a5y17lte model:SM_A520F device:a5y17lte "
    "transport_id:2\n"
    "AAAA1111               unauthorized usb:1-2 transport_id:3\n"
    "192.168.1.20:5555      offline transport_id:4\n\n";
// Later: the Samsung phone is unplugged, USB debugging was allowed on
// AAAA1111 (a Pixel 4a), and a Pixel 7 is plugged in.
const std::string PLAIN_LIST_LATER =
    "List of devices attached\nemulator-5554\tdevice\nAAAA1111\tdevice\n"
    "28031FDH2000C1\tdevice\n192.168.1.20:5555\toffline\n\n";
const std::string LONG_LIST_LATER =
    "List of devices attached\n"
    "emulator-5554          device product:sdk_gphone64_x86_64 model:sdk_gphone64_x86_64 "
    "device:emu64xa transport_id:1\n"
    "AAAA1111               device usb:1-2 product:sunfish model:Pixel_4a device:sunfish "
    "transport_id:3\n"
    "28031FDH2000C1         device usb:1-4 product:panther model:Pixel_7 device:panther "
    "transport_id:6\n"
    "192.168.1.20:5555      offline transport_id:4\n\n";
const std::string NO_DEVICE = "List of devices attached\n\n";

// The rules of WCAG 2.0, 2.1 and 2.2, levels A and AA, as axe-core tags them.
constexpr const char* WCAG_TAGS = "wcag2a,wcag2aa,wcag21a,wcag21aa,wcag22aa";

// Written by the page's script when its refresh came back.
constexpr const char* REFRESHED =
    "document.getElementById('updated').textContent.includes("
    "'the page looks again every two seconds')";

// The page's live region, found by its role.
constexpr const char* LIVE_REGION = "document.querySelector('[role=\"status\"]')";

// The row whose first cell is the serial, as a JavaScript expression.
std::string row_of(const std::string& serial) {
  return "[...document.querySelectorAll('tr')].find(row => row.cells[0]?.textContent === '" +
         serial + "')";
}

// The steps of a visit, those whose outcome the test looks at by name.
class Script {
 public:
  Script& then(Step step) {
    steps_.push_back(std::move(step));
    return *this;
  }
  Script& then(const std::string& name, Step step) {
    names_[name] = steps_.size();
    return then(std::move(step));
  }
  const std::vector<Step>& steps() const { return steps_; }
  // What the named step gave in the visit.
  const StepSeen& seen(const PageSeen& page, const std::string& name) const {
    return page.steps.at(names_.at(name));
  }

 private:
  std::vector<Step> steps_;
  std::map<std::string, std::size_t> names_;
};

class StatusPageAccess : public ::testing::Test {
 protected:
  void use(const std::string& browser) {
    driver.emplace(browser);
    if (const auto missing = driver->missing()) GTEST_SKIP() << *missing;
    fake_status_adb(tools, PLAIN_LIST, LONG_LIST, companion_installed_on(tools, "emulator-5554"));
    tools.fake_script("run-emulator", "echo 'run-emulator: emulator-5554 runs already'\n");
  }
  // From then on the fake adb lists these devices.
  void lists(Script& script, const std::string& plain, const std::string& detailed) const {
    script.then(Step::write(tools.scratch() / "plain", plain))
        .then(Step::write(tools.scratch() / "long", detailed));
  }
  PageSeen visit(const Script& script, std::chrono::milliseconds limit) {
    return driver->visit(
        {.url = "http://127.0.0.1:8004/", .wait_for = REFRESHED, .steps = script.steps()},
        tools.scratch(), limit);
  }

  std::optional<BrowserDriver> driver;
  PortLock port;
  ToolsFolder tools;
};

// How many requests the browser sent after `from` and up to `to`
// (milliseconds since the visit began).
std::vector<std::string> requests_between(const PageSeen& page, long from, long to) {
  std::vector<std::string> urls;
  for (const auto& request : page.requests) {
    if (request.at_ms > from && request.at_ms <= to) urls.push_back(request.url);
  }
  return urls;
}

TEST_F(StatusPageAccess, InChromium) {
  use("chromium");
  if (IsSkipped()) return;
  Agent agent(tools);
  const std::string animation =
      "getComputedStyle(" + row_of("28031FDH2000C1") + ".cells[0]).animationName";
  Script script;
  script
      .then("axe, devices", Step::axe(WCAG_TAGS))
      // Tab leads to the button, then into the devices' table; the focused
      // element and AAAA1111's row get a mark of the test's own.
      .then(Step::press("Tab"))
      .then(Step::press("Tab"))
      .then("marked", Step::evaluate("(() => { const focused = document.activeElement, row = " +
                                     row_of("AAAA1111") +
                                     "; focused.quorbelMark = 'focused'; row.quorbelMark = 'row';"
                                     " return [focused.closest('main') !== null, "
                                     "focused.contains(row)].join(' '); })()"))
      .then(Step::motion("reduce"));
  lists(script, PLAIN_LIST_LATER, LONG_LIST_LATER);
  script.then(Step::wait_for(std::string(LIVE_REGION) + ".textContent !== ''"))
      .then("announced",
            Step::evaluate("window.quorbelSaid = " + std::string(LIVE_REGION) + ".textContent"))
      // The row that came, without motion and with it.
      .then("reduced motion", Step::evaluate(animation))
      .then(Step::motion("no-preference"))
      .then("motion", Step::evaluate(animation))
      // Five more refreshes, each shown: the time of the last look changes.
      .then(Step::evaluate(
          "window.quorbelShown = 0; new MutationObserver(() => window.quorbelShown++)"
          ".observe(document.getElementById('updated'), "
          "{childList: true, characterData: true, subtree: true}); 0"))
      .then(Step::requests(5))
      .then(Step::wait_for("window.quorbelShown >= 5"))
      .then("after five", Step::evaluate("[document.activeElement.quorbelMark, " +
                                         row_of("AAAA1111") + ".quorbelMark, " +
                                         row_of("AAAA1111") + ".cells[1].textContent].join(' ')"))
      // Back to the button; Enter pauses the refresh, and after six seconds
      // resumes it.
      .then(Step::press("Shift+Tab"))
      .then(Step::press("Enter"))
      .then("paused", Step::evaluate("document.activeElement.textContent + ' | ' + "
                                     "document.getElementById('updated').textContent"))
      .then(Step::sleep(6s))
      .then("six seconds on", Step::evaluate("document.getElementById('updated').textContent"))
      .then(Step::press("Enter"))
      .then("answered again", Step::requests(1))
      .then("resumed", Step::evaluate("document.activeElement.textContent"));
  // adb's lists fail for a while, then answer again as before: the page says
  // once that the list could not be read, and no device went or came.
  const std::string live = LIVE_REGION;
  script.then(Step::write(tools.scratch() / "devices-fail", "1"))
      .then(Step::wait_for(live + ".textContent.includes('could not be read')"))
      .then("list unread", Step::evaluate(live + ".textContent"))
      .then(Step::write(tools.scratch() / "devices-fail", ""))
      .then(Step::wait_for(row_of("AAAA1111") + " !== undefined"))
      .then(Step::requests(2))
      .then("list read again", Step::evaluate(live + ".textContent"))
      .then(Step::evaluate("window.quorbelSaid = " + live + ".textContent"));
  lists(script, NO_DEVICE, NO_DEVICE);
  script.then(Step::wait_for(std::string(LIVE_REGION) + ".textContent !== window.quorbelSaid"))
      .then("all gone", Step::evaluate(std::string(LIVE_REGION) + ".textContent"))
      .then("axe, no device", Step::axe(WCAG_TAGS));

  const PageSeen page = visit(script, 240s);
  ASSERT_TRUE(page.ok()) << page.said() << "\nthe page at the end:\n" << page.dom;
  ASSERT_EQ(page.steps.size(), script.steps().size());
  const auto value = [&](const std::string& name) { return script.seen(page, name).value; };
  const auto at_ms = [&](const std::string& name) { return script.seen(page, name).at_ms; };

  EXPECT_EQ(value("axe, devices"), "") << "with several devices listed";
  EXPECT_EQ(value("axe, no device"), "") << "with no device listed";
  EXPECT_EQ(value("marked"), "true true") << "Tab, Tab did not lead into the devices' table";

  // What changed, and only that: the emulator and the network device stayed
  // as they were, and the page's other words are not said again.
  const std::string said = value("announced");
  for (const char* sentence :
       {"Pixel 7 is ready.", "SM A520F went away.", "Pixel 4a is now ready."}) {
    EXPECT_NE(said.find(sentence), std::string::npos) << sentence << " not in: " << said;
  }
  for (const char* unsaid : {"emulator", "192.168.1.20", "offline", "Companion"}) {
    EXPECT_EQ(said.find(unsaid), std::string::npos) << unsaid << " in: " << said;
  }
  EXPECT_NE(value("all gone").find("Pixel 7 went away."), std::string::npos) << value("all gone");
  EXPECT_EQ(value("list unread"), "adb's device list could not be read.");
  EXPECT_EQ(value("list read again"), "adb's device list could not be read.")
      << "the devices that were there before the list failed were announced again";

  EXPECT_EQ(value("reduced motion"), "none") << "the row that came moves although motion is to "
                                                "be reduced";
  EXPECT_NE(value("motion"), "none") << "the row that came does not fade in, so the check "
                                        "above proves nothing";

  EXPECT_EQ(value("after five"), "focused row device")
      << "after five refreshes the focused element and AAAA1111's row should be the same nodes, "
         "with the test's marks, and the row's state changed in place";

  // Paused: the button and the time of the last look say so, and no request
  // leaves the page for six seconds.
  EXPECT_NE(value("paused").find("Resume"), std::string::npos) << value("paused");
  EXPECT_NE(value("paused").find("paused"), std::string::npos) << value("paused");
  EXPECT_NE(value("six seconds on").find("paused"), std::string::npos) << value("six seconds on");
  const auto while_paused = requests_between(page, at_ms("paused"), at_ms("six seconds on"));
  EXPECT_TRUE(while_paused.empty()) << while_paused.size() << " requests while paused, first "
                                    << (while_paused.empty() ? "" : while_paused.front());
  EXPECT_GE(requests_between(page, at_ms("marked"), at_ms("paused")).size(), 5u)
      << "the refreshes before the pause were not seen";
  EXPECT_FALSE(requests_between(page, at_ms("six seconds on"), at_ms("answered again")).empty())
      << "no request after resuming";
  EXPECT_NE(value("resumed").find("Pause"), std::string::npos) << value("resumed");
  EXPECT_TRUE(page.violations.empty()) << "the page broke its own Content-Security-Policy:\n"
                                       << page.said();
}

TEST_F(StatusPageAccess, InFirefox) {
  use("firefox");
  if (IsSkipped()) return;
  Agent agent(tools);
  Script script;
  script.then("tables", Step::aria("[role=\"table\"]"))
      .then("devices' table", Step::aria("Devices that adb lists[role=\"table\"]"))
      .then("buttons", Step::aria("[role=\"button\"]"))
      .then("pause button", Step::aria("Pause the refresh[role=\"button\"]"))
      .then("live region", Step::aria("[role=\"status\"]"))
      .then("axe", Step::axe(WCAG_TAGS));
  lists(script, PLAIN_LIST_LATER, LONG_LIST_LATER);
  script.then(Step::wait_for(std::string(LIVE_REGION) + ".textContent !== ''"))
      .then("announced", Step::evaluate(std::string(LIVE_REGION) + ".textContent"));

  const PageSeen page = visit(script, 150s);
  ASSERT_TRUE(page.ok()) << page.said() << "\nthe page at the end:\n" << page.dom;
  ASSERT_EQ(page.steps.size(), script.steps().size());
  const auto value = [&](const std::string& name) { return script.seen(page, name).value; };
  // The devices' table and the tools'.
  EXPECT_EQ(value("tables"), "table table");
  EXPECT_EQ(value("devices' table"), "table") << "no table is named by its caption";
  EXPECT_EQ(value("buttons"), "button#pause");
  EXPECT_EQ(value("pause button"), "button#pause") << "the button is not named by its words";
  EXPECT_NE(value("live region"), "");
  EXPECT_EQ(value("axe"), "");
  EXPECT_NE(value("announced").find("Pixel 7 is ready."), std::string::npos) << value("announced");
}

}  // namespace
}  // namespace quorbel::testing
