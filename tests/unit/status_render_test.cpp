#include <gtest/gtest.h>

#include <string>

#include "tooling/status_html.hpp"
#include "tooling/status_json.hpp"

namespace quorbel {
namespace {

TEST(HtmlEscape, MarkupCharactersBecomeReferences) {
  const std::pair<std::string, std::string> cases[] = {
      {"plain R58M_1", "plain R58M_1"},
      {"<script>", "&lt;script&gt;"},
      {"a & b", "a &amp; b"},
      {"\"quoted\" 'single'", "&quot;quoted&quot; &#39;single&#39;"},
      {"&lt; stays text", "&amp;lt; stays text"},
      {"Żółw", "Żółw"},
      {"model:\xff\xfe<b>", "model:\xEF\xBF\xBD\xEF\xBF\xBD&lt;b&gt;"},
      {"caf\xE9 \xE2\x82&", "caf\xEF\xBF\xBD \xEF\xBF\xBD&amp;"},
  };
  for (const auto& [text, escaped] : cases) EXPECT_EQ(html_escape(text), escaped) << text;
}

// A browser drops NUL and takes other control characters as parse errors:
// the page shows them as the console does, so the person reads what adb has.
TEST(HtmlEscape, ControlCharactersAreShownAsTheConsoleShowsThem) {
  const struct {
    std::string text;
    TextLines lines;
    std::string shown;
  } cases[] = {
      {"CTRL\x01\x1B[2J", TextLines::ONE, "CTRL\\x01\\x1B[2J"},
      {std::string("Pixel\0 7", 8), TextLines::ONE, "Pixel\\x00 7"},
      {"tab\tstays", TextLines::ONE, "tab\tstays"},
      {"one\nline", TextLines::ONE, "one\\x0Aline"},
      {"cr\rhere", TextLines::ONE, "cr\\x0Dhere"},
      {"del\x7F csi\xC2\x9B<", TextLines::ONE, "del\\x7F csi\\xC2\\x9B&lt;"},
      {"bell\x07 \xff", TextLines::ONE, "bell\\x07 \xEF\xBF\xBD"},
      {"first\r\nsecond\x1B\nthird", TextLines::MANY, "first\nsecond\\x1B\nthird"},
      {"lone\rcr\n", TextLines::MANY, "lone\\x0Dcr\n"},
  };
  for (const auto& [text, lines, shown] : cases) {
    EXPECT_EQ(html_escape(text, lines), shown) << "text: " << text;
  }
}

// Facts whose every text from adb, a device or a path holds markup.
StatusFacts hostile_facts() {
  StatusFacts facts;
  facts.version = "26.255.0";
  facts.architecture = "x86_64";
  facts.tools_folder = "/opt/<b>tools</b>";
  facts.tools = {{"adb", "/opt/<b>tools</b>/adb", true, true}};
  facts.adb_look_up = {true, {}};
  facts.adb = {"Android <i>Debug</i> Bridge", "/usr/<u>adb</u>", "<s>SDK</s>"};
  facts.devices_look_up = {true, {}};
  facts.reported.usb = "<script>";
  DeviceFact device;
  device.record = {"<script>", "device", "p&q", "<img src=x>", "d\"e", "1", "1-1"};
  device.advised = true;
  device.advice = {Verdict::REPORTED_USB, "the device that /ucheck/ and /utest/ report"};
  device.companion = {true, {true, {}}, {true, "<em>2.65</em>"}};
  facts.devices = {device};
  facts.companion_package = "org.quorbel.companion";
  facts.emulator_look_up = {true, {}};
  facts.emulator_text = "run-emulator: would start </pre><script>x</script>";
  return facts;
}

TEST(StatusHtml, EveryOutsideTextIsEscaped) {
  const std::string html = status_html(hostile_facts());
  for (const char* raw :
       {"<script>", "<b>", "<i>", "<u>", "<s>", "<img", "<em>", "</pre><script>"}) {
    EXPECT_EQ(html.find(raw), std::string::npos) << raw << " came through as markup";
  }
  for (const char* escaped :
       {"&lt;script&gt;", "/opt/&lt;b&gt;tools&lt;/b&gt;", "&lt;img src=x&gt;",
        "installed, version &lt;em&gt;2.65&lt;/em&gt;"}) {
    EXPECT_NE(html.find(escaped), std::string::npos) << escaped;
  }
  EXPECT_NE(html.find("<script src=\"/status.js\" defer></script>"), std::string::npos)
      << "the page's own script is the one script element";
}

TEST(StatusHtml, NoControlCharacterFromADeviceReachesThePageRaw) {
  StatusFacts facts = hostile_facts();
  facts.devices[0].record.serial = "CTRL\x01\x1B[2J";
  facts.devices[0].record.model = std::string("SM\0A520F", 8);
  facts.reported.usb = "CTRL\x01\x1B[2J";
  facts.emulator_text = "would start Pixel_7\r\nbell\x07\n";
  const std::string html = status_html(facts);
  for (const char c : html) {
    const auto byte = static_cast<unsigned char>(c);
    EXPECT_FALSE((byte < 0x20 && c != '\n' && c != '\t') || byte == 0x7F)
        << "raw byte " << static_cast<int>(byte) << " in the page";
  }
  for (const char* shown : {"CTRL\\x01\\x1B[2J", "SM\\x00A520F", "bell\\x07"}) {
    EXPECT_NE(html.find(shown), std::string::npos) << shown;
  }
}

TEST(StatusHtml, SaysWhatDidNotAnswer) {
  StatusFacts facts = hostile_facts();
  facts.devices_look_up = {false, "did not answer in time"};
  facts.devices.clear();
  facts.adb_look_up = {false, "did not answer in time"};
  facts.emulator_look_up = {false, "did not answer in time"};
  const std::string html = status_html(facts);
  for (const char* text :
       {"adb devices: did not answer in time", "adb version: did not answer in time",
        "run-emulator --check: did not answer in time"}) {
    EXPECT_NE(html.find(text), std::string::npos) << text;
  }
}

TEST(StatusJson, MembersAndEscapes) {
  StatusFacts facts = hostile_facts();
  facts.reported.emulator.reset();
  const std::string json = status_json(facts);
  for (const char* member :
       {R"("ucheck": "<script>")", R"("echeck": null)", R"("serial": "<script>")",
        R"("model": "<img src=x>")", R"("device": "d\"e")", R"("verdict": "reported_usb")",
        R"("companion": {"asked": true, "answered": true, "note": "", "installed": true, )",
        R"("exists": true, "executable": true})", R"("would_start": false)"}) {
    EXPECT_NE(json.find(member), std::string::npos) << member << " in " << json;
  }
}

// A USB device's strings come from the device itself: the page and the JSON
// carry them as text. The listed device's USB facts stand in its own row.
TEST(StatusHtml, UsbTextsAreEscapedAndStandInTheirRow) {
  StatusFacts facts = hostile_facts();
  facts.usb.bus.present = true;
  UsbDeviceFact listed;
  listed.device = {.path = "1-1",
                   .vendor_id = "18d1",
                   .product_id = "4ee2",
                   .manufacturer = "<b>Goo</b>",
                   .product = "<marquee>Pixel",
                   .serial = "\"quoted\"",
                   .busnum = 1,
                   .devnum = 4,
                   .device_class = 0,
                   .interfaces = {{"1-1:1.0", 0xff, 0x42, 0x01, "<u>ADB</u>"}},
                   .node = "/dev/bus/usb/001/004",
                   .node_access = NodeAccess::OPEN};
  listed.adb = true;
  listed.adb_record = 0;
  listed.adb_serial = "<script>";
  listed.situation = UsbSituation::LISTED;
  UsbDeviceFact other = listed;
  other.device.path = "1-2";
  other.device.product = "<blink>Other";
  other.adb_record.reset();
  other.adb_serial.reset();
  other.situation = UsbSituation::NOT_LISTED;
  facts.usb.devices = {listed, other};

  const std::string html = status_html(facts);
  for (const char* raw : {"<b>Goo", "<marquee>", "<blink>", "\"quoted\""}) {
    EXPECT_EQ(html.find(raw), std::string::npos) << raw << " came through as markup";
  }
  const auto row = html.find("<tr><td>&lt;script&gt;</td>");
  ASSERT_NE(row, std::string::npos) << html;
  const std::string row_html = html.substr(row, html.find("</tr>", row) - row);
  EXPECT_NE(row_html.find("&lt;b&gt;Goo&lt;/b&gt; &lt;marquee&gt;Pixel"), std::string::npos)
      << row_html;
  EXPECT_EQ(row_html.find("Other"), std::string::npos) << "another device's facts in the row";

  const std::string json = status_json(facts);
  for (const char* member : {R"("manufacturer": "<b>Goo</b>")", R"("serial": "\"quoted\"")",
                             R"("label": "<u>ADB</u>")", R"("adb_serial": "<script>")",
                             R"("situation": "listed")", R"("situation": "not_listed")"}) {
    EXPECT_NE(json.find(member), std::string::npos) << member << " in " << json;
  }
}

// An adb server of another account: page and JSON name the account and say
// what to do; the program's path is outside text like any other.
TEST(StatusRender, AnotherAccountsAdbServerIsNamedWithAdvice) {
  StatusFacts facts = hostile_facts();
  facts.adb_server.running = true;
  facts.adb_server.version = 41;
  facts.adb_server.holder = "/home/bob/<b>sdk</b>/adb (pid 77)";
  facts.adb_server.uid = 4242;
  facts.adb_server.login = "bob";
  facts.agent_uid = 1000;
  facts.agent_login = "alice";
  facts.other_account_adb = true;
  const std::string html = status_html(facts);
  const std::string json = status_json(facts);
  for (const char* words :
       {"bob (uid 4242)", "alice (uid 1000)", "serves every adb client of this computer",
        "adb kill-server", "ANDROID_ADB_SERVER_PORT"}) {
    EXPECT_NE(html.find(words), std::string::npos) << words << " not on the page";
    EXPECT_NE(json.find(words), std::string::npos) << words << " not in " << json;
  }
  EXPECT_NE(html.find("<p class=\"problem\">The adb server on port"), std::string::npos) << html;
  EXPECT_EQ(html.find("<b>sdk"), std::string::npos) << "the holder came through as markup";
  EXPECT_NE(html.find("&lt;b&gt;sdk"), std::string::npos);
  for (const char* member : {R"("uid": "4242")", R"("login": "bob")", R"("other_account": true)"}) {
    EXPECT_NE(json.find(member), std::string::npos) << member << " in " << json;
  }
}

TEST(CompanionText, EachWayALookUpGoes) {
  const std::pair<CompanionFact, std::string> cases[] = {
      {{false, {}, {}}, "not asked: the device is not ready"},
      {{true, {false, "did not answer in time"}, {}}, "no answer: did not answer in time"},
      {{true, {true, {}}, {false, ""}}, "not installed"},
      {{true, {true, {}}, {true, ""}}, "installed"},
      {{true, {true, {}}, {true, "2.65"}}, "installed, version 2.65"},
      {{false, {}, {}, true}, "not looked up: more than 8 ready devices"},
  };
  for (const auto& [fact, text] : cases) EXPECT_EQ(companion_text(fact), text);
}

TEST(StatusJson, SaysWhyAReadyDeviceWasNotAsked) {
  StatusFacts facts = hostile_facts();
  facts.devices[0].companion = {false, {}, {}, true};
  EXPECT_NE(
      status_json(facts).find(
          R"("companion": {"asked": false, "note": "not looked up: more than 8 ready devices"})"),
      std::string::npos)
      << status_json(facts);
}

TEST(LookUpOutcome, EachWayACommandEnds) {
  const std::pair<BoundedRun, LookUp> cases[] = {
      {{"out", 0, false, false}, {true, ""}},
      {{"", 3, false, false}, {false, "ended with status 3"}},
      {{"", -9, true, false}, {false, "did not answer in time"}},
      {{std::string(1024 * 1024, 'x'), -9, false, true}, {false, "said more than 1 MiB"}},
  };
  for (const auto& [run, look_up] : cases) {
    const LookUp outcome = look_up_outcome(run);
    EXPECT_EQ(outcome.ok, look_up.ok) << look_up.note;
    EXPECT_EQ(outcome.note, look_up.note);
  }
}

}  // namespace
}  // namespace quorbel
