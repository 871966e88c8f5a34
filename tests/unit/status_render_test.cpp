/*
 * Checks the status page and its JSON twin, both made from one StatusFacts value, mostly by
 * searching the finished text for pieces that must or must not be there. Tests that render start
 * from hostile_facts, often with a few members changed. One rule runs through the page tests: text
 * from adb, a device or a path arrives as text, whatever markup or control bytes it holds. The row
 * and style helpers read attributes and colours back out of the output, and the tests near the end
 * cover the short phrases for look-ups.
 */
#include <gtest/gtest.h>

#include <iterator>
#include <map>
#include <string>

#include "expected.hpp"
#include "tooling/status_page/status_assets.hpp"
#include "tooling/status_page/status_html.hpp"
#include "tooling/status_page/status_json.hpp"

namespace quorbel {
namespace {

TEST(HtmlEscape, MarkupCharactersBecomeReferences) {
  // Bytes that are not UTF-8 become U+FFFD, which is EF BF BD: FF and FE give one each, while the
  // cut-off sequence E2 82 gives one for both bytes. An ampersand is escaped even where the text
  // already looks like a reference, so the page shows that text as it was typed.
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
  // With ONE a line feed is spelled out; with MANY it stays a line break and CRLF shrinks to it,
  // though a lone CR is still spelled out. C2 9B is valid UTF-8 for a control character, so its
  // bytes are shown rather than replaced, unlike the stray FF. The Pixel case needs its length of
  // 8 because the string would otherwise end at the NUL.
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
  facts.version = testing::AGENT_VERSION;
  facts.architecture = "x86_64";
  facts.tools_folder = "/opt/<b>tools</b>";
  facts.tools = {{"adb", "/opt/<b>tools</b>/adb", true, true}};
  facts.adb_look_up = {true, {}};
  facts.adb = {"Android <i>Debug</i> Bridge", "/usr/<u>adb</u>", "<s>SDK</s>"};
  facts.devices_look_up = {true, {}};
  // Equal to the serial of the one device below, to fit its REPORTED_USB verdict.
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
  // Most needles are closed tags, because the page has tags of its own that begin the same: a
  // closed b does not match button, a closed s does not match strong, and a closed script does not
  // match the page's own script element, which has attributes.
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
    // Where char is signed, the bytes of UTF-8 text would be negative and count as below 0x20.
    const auto byte = static_cast<unsigned char>(c);
    // Line feed and tab are allowed, carriage return is not, so the CRLF in the emulator's text
    // must lose its CR.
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
  // Each says in words that it is a problem, not by its colour alone; the
  // device list's paragraph is the one the page's script looks for.
  for (const char* text :
       {"<p class=\"problem\" id=\"devices-unread\"><strong>Problem:</strong> adb devices: "
        "did not answer in time</p>",
        "<p class=\"problem\"><strong>Problem:</strong> adb version: did not answer in time</p>",
        "<p class=\"problem\"><strong>Problem:</strong> run-emulator --check: did not answer in "
        "time</p>"}) {
    EXPECT_NE(html.find(text), std::string::npos) << text;
  }
  // Back to an answered look-up with the list still empty: an empty list and an unread one must
  // differ on the page.
  facts.devices_look_up = {true, ""};
  EXPECT_EQ(status_html(facts).find("devices-unread"), std::string::npos)
      << "a list that was read is marked unread";
}

// How often `needle` occurs in `text`.
std::size_t count(const std::string& text, const std::string& needle) {
  std::size_t found = 0;
  for (auto at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) {
    ++found;
  }
  return found;
}

// The value of the attribute `name` in the row of the page that holds `cell`.
std::string row_attribute(const std::string& html, const std::string& cell,
                          const std::string& name) {
  // Both `cell` and the result are in the page's escaped form. From the cell the search goes back
  // to the row's opening tag and then forward to the attribute, which has to come before the cell;
  // one found later would not be this row's. For data-key the value begins 8 + 2 characters on,
  // past the equals sign and the quote, and ends at the next quote, since quotes inside it are
  // escaped.
  const auto at = html.find("<td>" + cell + "</td>");
  if (at == std::string::npos) return "(no row)";
  const auto row = html.rfind("<tr", at);
  const auto start = html.find(name + "=\"", row);
  if (start == std::string::npos || start > at) return "(no " + name + ")";
  const auto value = start + name.size() + 2;
  return html.substr(value, html.find('"', value) - value);
}

// The advice text is fixed so that a test can compare a whole cell with it.
DeviceFact device(DeviceRecord record, Verdict verdict) {
  DeviceFact fact;
  fact.record = std::move(record);
  fact.advised = true;
  fact.advice = {verdict, "advice"};
  return fact;
}

TEST(StatusHtml, TablesHaveCaptionsAndHeadersWithScopeAndThePageALiveRegionAndAButton) {
  const std::string html = status_html(hostile_facts());
  EXPECT_EQ(count(html, "<table"), 2u) << "the devices' table and the tools'";
  EXPECT_EQ(count(html, "<caption"), count(html, "<table")) << html;
  // A bare th would be a header without scope. In the next needle the blank after th keeps thead
  // out of the count.
  EXPECT_EQ(count(html, "<th>"), 0u) << html;
  EXPECT_EQ(count(html, "<th scope=\"col\">"), count(html, "<th ")) << html;
  EXPECT_EQ(count(html, "<th scope=\"col\">"), 11u) << "seven columns of devices, four of tools";
  EXPECT_EQ(count(html, "role=\"status\""), 1u) << html;
  EXPECT_EQ(count(html, "<button type=\"button\""), 1u) << html;
}

// A row carries what the page's script says when the device comes, changes
// or goes: a key of its own, the device's name and its state in words.
TEST(StatusHtml, EachDeviceRowCarriesItsKeyNameAndStateWords) {
  StatusFacts facts = hostile_facts();
  facts.devices = {
      device({"28031FDH2000C1", "device", "panther", "Pixel_7", "panther", "6", "1-4"},
             Verdict::REPORTED_USB),
      device({"AAAA1111", "unauthorized", "", "", "", "3", "1-2"}, Verdict::UNAUTHORIZED),
      device({"0123456789ABCDEF", "no permissions (missing udev rules?)", "", "", "", "7", "1-5"},
             Verdict::NO_PERMISSIONS),
      device({"<b>\"x", "sideload", "", "", "", "8", "1-6"}, Verdict::OTHER_STATE),
  };
  const std::string html = status_html(facts);
  struct Case {
    std::string serial, name, key;
  };
  // A model gives the name, with its underscore turned into a blank, so Pixel_7 reads Pixel 7;
  // without a model the serial is the name. The key is the serial here. The last case is written
  // escaped because the helper searches the page's source.
  const Case cases[] = {
      {"28031FDH2000C1", "Pixel 7", "28031FDH2000C1"},
      {"AAAA1111", "AAAA1111", "AAAA1111"},
      {"&lt;b&gt;&quot;x", "&lt;b&gt;&quot;x", "&lt;b&gt;&quot;x"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.serial);
    EXPECT_EQ(row_attribute(html, c.serial, "data-name"), c.name);
    EXPECT_EQ(row_attribute(html, c.serial, "data-key"), c.key);
  }
  EXPECT_EQ(row_attribute(html, "28031FDH2000C1", "data-state"), "ready");
  // Each state in words of its own; one adb has no words for is named as
  // adb names it.
  const std::string states[] = {row_attribute(html, "AAAA1111", "data-state"),
                                row_attribute(html, "0123456789ABCDEF", "data-state"),
                                row_attribute(html, "&lt;b&gt;&quot;x", "data-state")};
  // The helper answers "(no row)" or "(no data-state)" when it finds nothing, and that must not
  // pass for words.
  for (const auto& words : states) {
    EXPECT_NE(words, "ready");
    EXPECT_EQ(words.find("(no"), std::string::npos) << words;
  }
  EXPECT_NE(states[0], states[1]);
  EXPECT_NE(state_words("a state of tomorrow").find("a state of tomorrow"), std::string::npos);
}

// adb lists a serial twice when it cannot read the devices' serials: each
// row still gets a key of its own.
TEST(StatusHtml, ASerialListedTwiceGetsTwoKeys) {
  StatusFacts facts = hostile_facts();
  facts.devices = {
      device({"????????????", "no permissions", "", "", "", "1", "1-1"}, Verdict::NO_PERMISSIONS),
      device({"????????????", "no permissions", "", "", "", "2", "1-2"}, Verdict::NO_PERMISSIONS)};
  const std::string html = status_html(facts);
  // If there is no key at all, first is npos and first + 1 wraps to 0, so second is npos as well
  // and the assertion stops the test.
  const auto first = html.find("data-key=\"");
  const auto second = html.find("data-key=\"", first + 1);
  ASSERT_NE(second, std::string::npos) << html;
  // Ten is the length of the name, the equals sign and the opening quote, so the search for the
  // closing quote starts at the value.
  EXPECT_NE(html.substr(first, html.find('"', first + 10) - first),
            html.substr(second, html.find('"', second + 10) - second));
}

// The background that the page's style sheet gives a cell of `css_class`.
std::string background_of(const std::string& css_class) {
  const std::string style(STATUS_STYLE);
  // The class name must be followed by a comma or a blank, so that a longer name beginning the
  // same is passed over. The background taken is the first one after the name, which for a list of
  // selectors is the one they share. The result keeps the property's name in front and drops the
  // semicolon.
  const auto named = style.find("." + css_class + ",") != std::string::npos
                         ? style.find("." + css_class + ",")
                         : style.find("." + css_class + " ");
  if (named == std::string::npos) return "(no rule for ." + css_class + ")";
  const auto colour = style.find("background:", named);
  if (colour == std::string::npos) return "(no background for ." + css_class + ")";
  return style.substr(colour, style.find(';', colour) - colour);
}

// The verdict's cell is green or amber; a word beside it says the same:
// whether the device checks report the device, in the words "Reported" and
// "Not reported".
TEST(StatusHtml, AWordBesideEachVerdictsColour) {
  const struct {
    Verdict verdict;
    const char* word;  // the cell begins with it
  } cases[] = {
      {Verdict::REPORTED_USB, "<strong>Reported:</strong> "},
      {Verdict::REPORTED_EMULATOR, "<strong>Reported:</strong> "},
      {Verdict::HIDDEN_BEHIND_EARLIER, "<strong>Not reported:</strong> "},
      {Verdict::SERIAL_NOT_REPORTED, "<strong>Not reported:</strong> "},
      {Verdict::UNAUTHORIZED, "<strong>Not reported:</strong> "},
      {Verdict::NO_PERMISSIONS, "<strong>Not reported:</strong> "},
      {Verdict::OFFLINE, "<strong>Not reported:</strong> "},
      {Verdict::OTHER_STATE, "<strong>Not reported:</strong> "},
  };
  const DeviceRecord record = {"R58M123ABC", "device", "", "", "", "1", "1-1"};
  // One colour for each word.
  std::map<std::string, std::string> colour_of_word;
  for (const auto& c : cases) {
    SCOPED_TRACE(verdict_name(c.verdict));
    StatusFacts facts = hostile_facts();
    facts.devices = {device(record, c.verdict)};
    const std::string html = status_html(facts);
    const std::string opening = "<td class=\"verdict-" + verdict_name(c.verdict) + "\">";
    const auto cell = html.find(opening);
    ASSERT_NE(cell, std::string::npos) << html;
    const auto text = cell + opening.size();
    EXPECT_EQ(html.substr(text, html.find("</td>", text) - text), std::string(c.word) + "advice");
    const std::string colour = background_of("verdict-" + verdict_name(c.verdict));
    // rfind from position 0 asks whether the text begins so; the helper's fallback texts begin
    // with a bracket and fail here.
    EXPECT_EQ(colour.rfind("background:", 0), 0u) << colour;
    // emplace leaves an existing entry alone, so the first verdict with a word sets its colour and
    // later ones are compared with that.
    const auto [kept, first] = colour_of_word.emplace(c.word, colour);
    EXPECT_EQ(kept->second, colour) << "another colour beside " << c.word;
  }
  // Two entries must be there before the second one is read through std::next.
  ASSERT_EQ(colour_of_word.size(), 2u);
  EXPECT_NE(colour_of_word.begin()->second, std::next(colour_of_word.begin())->second)
      << "both words stand beside one colour";
  // When it could not tell, the advice itself begins with "unknown".
  DeviceFact unknown = device(record, Verdict::REPORTED_USB);
  unknown.advised = false;
  EXPECT_EQ(advice_of(unknown).rfind("unknown", 0), 0u);
}

TEST(StatusJson, MembersAndEscapes) {
  StatusFacts facts = hostile_facts();
  // An empty optional has to come out as null, not as an empty string.
  facts.reported.emulator.reset();
  const std::string json = status_json(facts);
  // JSON escapes the double quote but, unlike the page, leaves angle brackets as they are.
  // would_start is false although the emulator's text says "would start", so that member does not
  // follow the text.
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
  // An index into facts.devices, whose one record has the same serial as adb_serial.
  listed.adb_record = 0;
  listed.adb_serial = "<script>";
  listed.situation = UsbSituation::LISTED;
  // A copy at another path with its tie to an adb record removed, so its product name must stay
  // out of the listed device's row.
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
  // The row is cut from the serial's cell to the row's end, so a match elsewhere on the page does
  // not count.
  const auto row = html.find("<td>&lt;script&gt;</td>");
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
  // None of these words holds a character that HTML or JSON escapes, so one needle serves both
  // outputs.
  for (const char* words :
       {"bob (uid 4242)", "alice (uid 1000)", "serves every adb client of this computer",
        "adb kill-server", "ANDROID_ADB_SERVER_PORT"}) {
    EXPECT_NE(html.find(words), std::string::npos) << words << " not on the page";
    EXPECT_NE(json.find(words), std::string::npos) << words << " not in " << json;
  }
  EXPECT_NE(html.find("<p class=\"problem\"><strong>Problem:</strong> The adb server on port"),
            std::string::npos)
      << html;
  EXPECT_EQ(html.find("<b>sdk"), std::string::npos) << "the holder came through as markup";
  EXPECT_NE(html.find("&lt;b&gt;sdk"), std::string::npos);
  // The uid is a string in the JSON, not a number.
  for (const char* member : {R"("uid": "4242")", R"("login": "bob")", R"("other_account": true)"}) {
    EXPECT_NE(json.find(member), std::string::npos) << member << " in " << json;
  }
}

TEST(CompanionText, EachWayALookUpGoes) {
  // The first flag says whether the device was asked, the look-up whether it answered, and the
  // pair after it what was found; the first of them that falls short decides the text. The fourth
  // flag parts the two reasons for not asking: not ready, or more than 8 ready devices.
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
  // The object must end right after the note: answered and installed are left out for a device
  // that was not asked.
  facts.devices[0].companion = {false, {}, {}, true};
  EXPECT_NE(
      status_json(facts).find(
          R"("companion": {"asked": false, "note": "not looked up: more than 8 ready devices"})"),
      std::string::npos)
      << status_json(facts);
}

TEST(LookUpOutcome, EachWayACommandEnds) {
  // A command that ended by itself with a nonzero status is described by that number. Both bounded
  // runs have status -9, yet their notes name the time or the size instead, so the bound goes
  // before the status. The last output is 1024 * 1024 bytes, the 1 MiB of its note.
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
