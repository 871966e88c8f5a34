// What the desktop shows, from USB buses laid out as sysfs lays them out,
// adb's lists as track-devices-l gives them and what the look at the adb
// server found: ready (which one), no device (with the status page's hint),
// or needs attention (and what), and never a serial in its words.
#include "tooling/watch/desk_look.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "adb_lists.hpp"
#include "service/base/utf8.hpp"
#include "usb_tree.hpp"

namespace quorbel::testing {
namespace {

using namespace std::chrono_literals;

// More of adb's lists as `adb devices -l` prints them (and the watch makes of
// track-devices-l's).
const std::string PIXEL_NO_PERMISSIONS =
    "List of devices attached\n"
    "0123456789ABCDEF       no permissions (missing udev rules? user is in the plugdev group); "
    "see [http://developer.android.com/tools/device.html] usb:1-3 transport_id:3\n\n";
// The serial and usb:1-3 are those of the Pixel that the cases plug in at 1-3, so the list and the
// bus speak of one phone. The expected words name it "Google Pixel 7", although this entry has no
// model.
const std::string PIXEL_OFFLINE =
    "List of devices attached\n"
    "0123456789ABCDEF       offline usb:1-3 transport_id:4\n\n";
// An emulator has no usb: field and nothing on the bus stands for it. Its name can only come from
// the model here, whose underscores the title is expected to show as spaces: "sdk gphone64 x86
// 64".
const std::string EMULATOR_READY =
    "List of devices attached\n"
    "emulator-5554          device product:sdk_gphone64_x86_64 model:sdk_gphone64_x86_64 "
    "device:emu64xa transport_id:1\n\n";
// The order matters: the entry that is not ready comes first, so a look that stopped at the first
// entry would ask for authorization instead of reporting the emulator. Once something is ready, no
// need is expected for the waiting phone.
const std::string UNAUTHORIZED_THEN_EMULATOR =
    "List of devices attached\n"
    "0123456789ABCDEF       unauthorized usb:1-3 transport_id:2\n"
    "emulator-5554          device product:sdk_gphone64_x86_64 model:sdk_gphone64_x86_64 "
    "device:emu64xa transport_id:1\n\n";
// The same order with two real phones: the waiting one at 1-4.1 is listed before the ready one at
// 1-3. Both paths must match those at which the case plugs the phones in.
const std::string SAMSUNG_UNAUTHORIZED_THEN_PIXEL_READY =
    "List of devices attached\n"
    "R58M123ABC             unauthorized usb:1-4.1 transport_id:5\n"
    "0123456789ABCDEF       device usb:1-3 product:panther model:Pixel_7 device:panther "
    "transport_id:1\n\n";
// A device reached over the network has its address and port as its serial and no usb: field. It
// is listed as ready, yet the case expects NO_DEVICE with "network" in the text.
const std::string NETWORK_DEVICE_READY =
    "List of devices attached\n"
    "192.168.1.20:5555      device product:panther model:Pixel_7 device:panther "
    "transport_id:6\n\n";

// A Samsung phone asking for USB debugging, whose USB device names itself
// by its serial too: the serial would show wherever the device's own strings
// or adb's serial went into the words.
FixtureDevice samsung_adb(const std::string& path, int devnum) {
  // The manufacturer and product make the expected name, "SAMSUNG SAMSUNG_Android"; the underscore
  // stays here, unlike in a model that adb lists. The second interface offers adb. The serial
  // equals the one in the adb lists above, so both sources could leak it.
  return {.path = path,
          .vendor_id = "04e8",
          .product_id = "6860",
          .manufacturer = "SAMSUNG",
          .product = "SAMSUNG_Android",
          .serial = "R58M123ABC",
          .devnum = devnum,
          .interfaces = {{"ff", "ff", "00", "MTP"}, {"ff", "42", "01", "ADB Interface"}}};
}

// Searched for as substrings in what the look produces. The network address stands without its
// port, so it is found whether or not the port was cut off. A new fixture serial has to be added
// here, or its leak goes unnoticed.
const std::vector<std::string> SERIALS = {"0123456789ABCDEF", "R58M123ABC", "192.168.1.20"};

// Makes what a look at the adb server would have found, without a server. An empty version or uid
// means that it could not be told, which the case of the unknown account relies on.
ServerSeen server(ServerFinding finding, std::optional<int> version = std::nullopt,
                  std::optional<uid_t> uid = std::nullopt, std::string login = "") {
  ServerSeen seen;
  seen.finding = finding;
  seen.fact.port = 5037;
  // Derived from the finding so that the two cannot contradict each other: OURS, OTHER_VERSION and
  // OTHER_ACCOUNT give true, while NONE and NOT_LOOKED give false.
  seen.fact.running = finding != ServerFinding::NONE && finding != ServerFinding::NOT_LOOKED;
  seen.fact.version = version;
  seen.fact.uid = uid;
  seen.fact.login = std::move(login);
  return seen;
}

// "KEY|NAME|PROBLEM" for each need, in order.
std::string need_keys(const DeskState& state) {
  // One string holds the number, order and content of the needs, so a single comparison checks
  // them all. Without needs it is empty, which is what a case with "" expects.
  std::string keys;
  for (const auto& need : state.needs) {
    keys +=
        need.key + "|" + need.name + "|" + std::to_string(static_cast<int>(need.problem)) + "\n";
  }
  return keys;
}

// Writes one line exactly as need_keys does; the two formats must change together. Lines are
// joined with + where a case expects several needs, in the expected order. For the adb server the
// name is empty, which leaves two bars side by side.
std::string need_of(const std::string& key, const std::string& name, DeskProblem problem) {
  return key + "|" + name + "|" + std::to_string(static_cast<int>(problem)) + "\n";
}

// Looks for each word as a case-sensitive substring, in no particular order. A missing word is
// reported without ending the test, so one run shows all that are missing.
void expect_words(const std::string& text, const std::vector<std::string>& words,
                  const char* where) {
  for (const auto& word : words) {
    EXPECT_NE(text.find(word), std::string::npos)
        << "no \"" << word << "\" in the " << where << ":\n"
        << text;
  }
}

// Each case lays out a USB tree, reads it as the real bus would be read, adds adb's list and the
// server's finding, and asks desk_look once. The whole outcome is then compared: kind, words,
// needs and whether a phone is plugged in.
TEST(DeskLook, TellsReadyNoDeviceAndWhatNeedsThePerson) {
  struct Case {
    std::string what;
    std::function<void(UsbTree&)> plug;  // besides the laptop's own devices
    bool bus = true;
    std::string forbidden;  // a device whose node this account may not open
    // No value means there is no list from adb at all, which differs from NOTHING_LISTED, where
    // adb answered with no device. For the same plugged phone the first expects "adb has not
    // looked at it yet", the second "restart the adb server".
    std::optional<std::string> adb_list;
    ServerSeen server;
    DeskKind kind;
    std::vector<std::string> title;  // words in the title
    std::vector<std::string> text;   // words in the tooltip's text
    std::string needs;               // need_keys
    // Independent of the kind: it is true for a phone in fastboot or offline, where the kind is
    // NO_DEVICE, and false for a ready emulator, which is not on the bus.
    bool phone_plugged;
  };
  const auto nothing = [](UsbTree&) {};
  // Device number 8 on bus 1 gives the node /dev/bus/usb/001/008, which the case of the forbidden
  // node expects in the text.
  const auto pixel_with_adb = [](UsbTree& tree) { tree.add(pixel_adb("1-3", 8)); };
  // The values are positional, in the order of the fields of Case, so a new field must be added at
  // the same place in every entry.
  const std::vector<Case> cases = {
      {"the laptop's own devices, no adb server",
       nothing,
       true,
       "",
       std::nullopt,
       server(ServerFinding::NONE),
       DeskKind::NO_DEVICE,
       {"No device"},
       {"another cable", "charge-only", "another USB port"},
       "",
       false},
      {"the laptop's own devices, adb lists nothing",
       nothing,
       true,
       "",
       NOTHING_LISTED,
       server(ServerFinding::OURS, 41),
       DeskKind::NO_DEVICE,
       {"No device"},
       {"another cable", "charge-only"},
       "",
       false},
      {"no USB bus at all",
       nothing,
       false,
       "",
       std::nullopt,
       server(ServerFinding::NONE),
       DeskKind::NO_DEVICE,
       {"No device"},
       {"no USB bus"},
       "",
       false},
      {"a phone with MTP only: USB debugging is off",
       [](UsbTree& tree) { tree.add(pixel_mtp("1-3", 8)); },
       true,
       "",
       std::nullopt,
       server(ServerFinding::NONE),
       DeskKind::ATTENTION,
       {"USB debugging", "Pixel 7"},
       {"USB debugging", "Developer options"},
       need_of("0123456789ABCDEF", "Google Pixel 7", DeskProblem::DEBUGGING_OFF),
       true},
      {"a phone with MTP only that tells no serial: known by its USB path",
       [](UsbTree& tree) {
         // Without a serial the need still requires a key; the USB path "1-3" is expected in its
         // place, while the name stays the same.
         FixtureDevice phone = pixel_mtp("1-3", 8);
         phone.serial.clear();
         tree.add(phone);
       },
       true,
       "",
       std::nullopt,
       server(ServerFinding::NONE),
       DeskKind::ATTENTION,
       {"USB debugging", "Pixel 7"},
       {"USB debugging", "Developer options"},
       need_of("1-3", "Google Pixel 7", DeskProblem::DEBUGGING_OFF),
       true},
      {"a phone offering adb, with the bus alone: not called ready",
       pixel_with_adb,
       true,
       "",
       std::nullopt,
       server(ServerFinding::NONE),
       DeskKind::NO_DEVICE,
       {"No device"},
       {"Google Pixel 7", "adb has not looked at it yet"},
       "",
       true},
      {"a phone offering adb, the tools folder's adb version not known",
       pixel_with_adb,
       true,
       "",
       std::nullopt,
       server(ServerFinding::NOT_LOOKED),
       DeskKind::NO_DEVICE,
       {"No device"},
       {"adb has not looked at it yet"},
       "",
       true},
      {"adb lists it ready",
       pixel_with_adb,
       true,
       "",
       PIXEL_READY,
       server(ServerFinding::OURS, 41),
       DeskKind::READY,
       {"Pixel 7", "ready"},
       {"/ucheck/"},
       "",
       true},
      {"adb lists it waiting for authorization",
       pixel_with_adb,
       true,
       "",
       PIXEL_UNAUTHORIZED,
       server(ServerFinding::OURS, 41),
       DeskKind::ATTENTION,
       {"Google Pixel 7", "allow USB debugging"},
       {"Allow USB debugging?", "unlock"},
       need_of("0123456789ABCDEF", "Google Pixel 7", DeskProblem::UNAUTHORIZED),
       true},
      {"adb has no permission to open it",
       pixel_with_adb,
       true,
       "",
       PIXEL_NO_PERMISSIONS,
       server(ServerFinding::OURS, 41),
       DeskKind::ATTENTION,
       {"Google Pixel 7", "permission"},
       {"plugdev", "android-sdk-platform-tools-common", "plug it in again"},
       need_of("0123456789ABCDEF", "Google Pixel 7", DeskProblem::NO_PERMISSION),
       true},
      {"the bus alone: this account may not open the phone's node",
       pixel_with_adb,
       true,
       "1-3",
       std::nullopt,
       server(ServerFinding::NONE),
       DeskKind::ATTENTION,
       {"Google Pixel 7", "permission"},
       {"/dev/bus/usb/001/008", "plugdev"},
       need_of("0123456789ABCDEF", "Google Pixel 7", DeskProblem::NO_PERMISSION),
       true},
      {"an offline phone: not ready, nothing the person is asked",
       pixel_with_adb,
       true,
       "",
       PIXEL_OFFLINE,
       server(ServerFinding::OURS, 41),
       DeskKind::NO_DEVICE,
       {"No device"},
       {"Google Pixel 7", "Offline"},
       "",
       true},
      {"a phone in fastboot",
       [](UsbTree& tree) { tree.add(pixel_fastboot("1-3", 8)); },
       true,
       "",
       NOTHING_LISTED,
       server(ServerFinding::OURS, 41),
       DeskKind::NO_DEVICE,
       {"No device"},
       {"fastboot", "boot the phone normally"},
       "",
       true},
      {"a phone with adb that adb does not list",
       pixel_with_adb,
       true,
       "",
       NOTHING_LISTED,
       server(ServerFinding::OURS, 41),
       DeskKind::NO_DEVICE,
       {"No device"},
       {"restart the adb server"},
       "",
       true},
      {"an emulator alone is ready",
       nothing,
       true,
       "",
       EMULATOR_READY,
       server(ServerFinding::OURS, 41),
       DeskKind::READY,
       {"sdk gphone64 x86 64", "ready"},
       {"/echeck/"},
       "",
       false},
      {"a phone waiting for authorization before a ready emulator: the emulator is reported",
       pixel_with_adb,
       true,
       "",
       UNAUTHORIZED_THEN_EMULATOR,
       server(ServerFinding::OURS, 41),
       DeskKind::READY,
       {"ready"},
       {"/echeck/"},
       "",
       true},
      {"of two phones, the ready one is reported",
       [](UsbTree& tree) { tree.add(pixel_adb("1-3", 8)).add(samsung_adb("1-4.1", 9)); },
       true,
       "",
       SAMSUNG_UNAUTHORIZED_THEN_PIXEL_READY,
       server(ServerFinding::OURS, 41),
       DeskKind::READY,
       {"Pixel 7", "ready"},
       {"/ucheck/"},
       "",
       true},
      {"a network device is ready but never reported",
       nothing,
       true,
       "",
       NETWORK_DEVICE_READY,
       server(ServerFinding::OURS, 41),
       DeskKind::NO_DEVICE,
       {"No device"},
       {"network"},
       "",
       false},
      {"an adb server of another version",
       pixel_with_adb,
       true,
       "",
       std::nullopt,
       server(ServerFinding::OTHER_VERSION, 40, 0),
       DeskKind::ATTENTION,
       {"adb server", "another version"},
       {"port 5037", "version 40", "version 41"},
       need_of("adb server", "", DeskProblem::ADB_SERVER_OTHER_VERSION),
       true},
      {"an adb server of another account",
       pixel_with_adb,
       true,
       "",
       std::nullopt,
       server(ServerFinding::OTHER_ACCOUNT, std::nullopt, 4242),
       DeskKind::ATTENTION,
       {"adb server", "another account"},
       {"port 5037", "another account", "uid 4242"},
       need_of("adb server", "", DeskProblem::ADB_SERVER_OTHER_ACCOUNT),
       true},
      {"an adb server whose account cannot be told",
       nothing,
       true,
       "",
       std::nullopt,
       server(ServerFinding::OTHER_ACCOUNT),
       DeskKind::ATTENTION,
       {"adb server", "another account"},
       {"port 5037", "account"},
       need_of("adb server", "", DeskProblem::ADB_SERVER_OTHER_ACCOUNT),
       false},
      {"another account's server and a phone with USB debugging off: both, the server first",
       [](UsbTree& tree) { tree.add(pixel_mtp("1-3", 8)); },
       true,
       "",
       std::nullopt,
       server(ServerFinding::OTHER_ACCOUNT, std::nullopt, 4242),
       DeskKind::ATTENTION,
       {"another account", "1 more"},
       {"uid 4242", "Developer options"},
       need_of("adb server", "", DeskProblem::ADB_SERVER_OTHER_ACCOUNT) +
           need_of("0123456789ABCDEF", "Google Pixel 7", DeskProblem::DEBUGGING_OFF),
       true},
      {"a phone whose serial adb and its own strings would show",
       [](UsbTree& tree) { tree.add(samsung_adb("1-4.1", 9)); },
       true,
       "",
       "List of devices attached\nR58M123ABC             unauthorized usb:1-4.1 "
       "transport_id:5\n\n",
       server(ServerFinding::OURS, 41),
       DeskKind::ATTENTION,
       {"SAMSUNG SAMSUNG_Android"},
       {"Allow USB debugging?"},
       need_of("R58M123ABC", "SAMSUNG SAMSUNG_Android", DeskProblem::UNAUTHORIZED),
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    UsbTree tree(UsbLayout::BOTH, c.bus);
    // The laptop's own devices are there in every case with a bus, so the look must tell them from
    // phones: with them alone, phone_plugged is expected to be false.
    if (c.bus) add_laptop(tree);
    c.plug(tree);
    DeskFacts facts;
    // The tree must be complete by now, since the facts hold what this one reading found. The
    // deadline of 10 s bounds the reading.
    facts.bus = read_usb_bus(tree.devices(), tree.nodes(), std::chrono::steady_clock::now() + 10s);
    // As an account that may not open the node reads it (the USB look-up's
    // tests read such a node as nobody).
    for (auto& device : facts.bus.devices) {
      // Matched by USB path, so only the one device that the case names is changed; the others
      // keep the access that was read.
      if (device.path == c.forbidden) device.node_access = NodeAccess::FORBIDDEN;
    }
    facts.adb_list = c.adb_list;
    facts.server = c.server;
    // The version to compare a server's with: the case with a server of version 40 expects both
    // "version 40" and "version 41" in its text, and the 41 comes from here.
    facts.tools_version = 41;
    facts.agent_uid = 1000;
    facts.agent_login = "alice";

    const DeskLook look = desk_look(facts);
    const DeskState& state = look.state;
    EXPECT_EQ(state.kind, c.kind);
    expect_words(state.title, c.title, "title");
    expect_words(state.text, c.text, "text");
    EXPECT_EQ(need_keys(state), c.needs);
    EXPECT_EQ(look.phone_plugged, c.phone_plugged);
    EXPECT_EQ(state.title.find('\n'), std::string::npos) << "the title is one line";
    EXPECT_FALSE(state.text.empty());
    // Checked in every case, whichever devices it has. The key of a need is left out on purpose of
    // this check, as it is expected to be the serial where the phone tells one.
    for (const auto& serial : SERIALS) {
      EXPECT_EQ(state.title.find(serial), std::string::npos) << state.title;
      EXPECT_EQ(state.text.find(serial), std::string::npos) << state.text;
      for (const auto& need : state.needs) {
        EXPECT_EQ(need.name.find(serial), std::string::npos) << need.name;
        EXPECT_EQ(need.text.find(serial), std::string::npos) << need.text;
        EXPECT_EQ(need.title.find(serial), std::string::npos) << need.title;
      }
    }
    for (const auto& need : state.needs) {
      EXPECT_FALSE(need.title.empty());
      EXPECT_FALSE(need.text.empty());
    }
  }
}

}  // namespace
}  // namespace quorbel::testing

namespace quorbel::testing {
namespace {

// First desk_words alone, with its result written out for each input, then a whole look at a
// device with a hostile model, to see that the cleaning reaches every text shown.
TEST(DeskLook, WhatADeviceTellsIsMadeFitToShow) {
  const struct {
    std::string told;
    // Whether a line feed may stay: "two\nlines" keeps it when true and gets a space when false. A
    // tab becomes a space even when true.
    bool lines;
    // The limit does not count the ellipsis: 70 letters become 64 and the ellipsis, while exactly
    // 64 stay as they are.
    std::size_t most;
    std::string shown;
  } cases[] = {
      {"Pixel 7", false, 64, "Pixel 7"},
      {"Pixel\x1b[31m 7", false, 64, "Pixel [31m 7"},
      {"broken\xff", false, 64, "broken\xEF\xBF\xBD"},
      {"two\nlines", false, 64, "two lines"},
      {"two\nlines", true, 64, "two\nlines"},
      {"tab\there", true, 64, "tab here"},
      {"\xe2\x80\xaereversed", false, 64, " reversed"},
      {"\xe2\x81\xa6isolated\xe2\x81\xa9", false, 64, " isolated "},
      {"csi\xc2\x9b", false, 64, "csi "},
      {"Ger\xc3\xa4t \xe2\x80\x94 ok", false, 64, "Ger\xc3\xa4t \xe2\x80\x94 ok"},
      {std::string(70, 'x'), false, 64, std::string(64, 'x') + "\xE2\x80\xA6"},
      {std::string(64, 'x'), false, 64, std::string(64, 'x')},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(desk_words(c.told, c.lines, c.most), c.shown) << c.told;
  }

  // A device that tells adb a model full of control characters and broken
  // bytes, and too long.
  DeskFacts facts;
  // The entry has no usb: field and the bus is left empty, so the name has to come from the model,
  // the text that the device itself controls.
  facts.adb_list =
      "List of devices attached\n"
      "R58M123ABC             unauthorized product:x model:Evil\x1b]0;owned\x07\xff" +
      std::string(100, 'y') + " transport_id:5\n\n";
  facts.server.finding = ServerFinding::OURS;
  const DeskState state = desk_look(facts).state;
  // Ends the test here if there is no need, since the next line reads the first one.
  ASSERT_EQ(state.needs.size(), 1u);
  const DeskNeed& need = state.needs[0];
  for (const std::string* text : {&state.title, &state.text, &need.name, &need.title, &need.text}) {
    // Repairing leaves valid UTF-8 unchanged, so a text equal to its repaired form holds no broken
    // byte, not even from a character cut in two by the shortening.
    EXPECT_EQ(utf8_repaired(*text), *text) << "strict UTF-8: " << *text;
    for (const char c : *text) {
      // The cast matters where char is signed: the bytes of the ellipsis would be negative there
      // and count as below 0x20. Line feeds are let through because the longer texts may have
      // several lines.
      EXPECT_FALSE((static_cast<unsigned char>(c) < 0x20 && c != '\n') || c == 0x7f) << *text;
    }
  }
  // The escape byte after "Evil" has become a single space, and the harmless characters after it
  // stay.
  EXPECT_NE(need.name.find("Evil ]0;owned"), std::string::npos) << need.name;
  EXPECT_TRUE(need.name.ends_with("\xE2\x80\xA6")) << need.name;
  // The title must carry the name in its cleaned and shortened form, ellipsis included, not the
  // model as adb gave it.
  EXPECT_NE(state.title.find(need.name), std::string::npos) << state.title;
}

}  // namespace
}  // namespace quorbel::testing
