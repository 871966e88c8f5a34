// The USB look-up over fixture trees laid out as the kernel lays out sysfs,
// with the adb lists that go with them: which devices it finds, which it
// takes for phones, and what it says each one waits for.
#include "tooling/status/usb_bus.hpp"

#include <grp.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "adb_lists.hpp"
#include "files.hpp"
#include "tooling/adb/device_records.hpp"
#include "tooling/status/usb_devices.hpp"
#include "tooling/status_page/usb_words.hpp"
#include "usb_tree.hpp"

namespace quorbel::testing {
namespace {

using namespace std::chrono_literals;

// The same number serves as user and as group id when the child process changes its account.
constexpr uid_t NOBODY = 65534;

// More of adb's lists as `adb devices -l` prints them.
// An adb that prints no usb: path is matched by the serial.
const std::string PIXEL_WITHOUT_PATH =
    "List of devices attached\n"
    "0123456789ABCDEF       device product:panther model:Pixel_7 device:panther "
    "transport_id:3\n\n";
// A record that belongs to no device on the bus: it must not keep the page from saying that no
// phone is plugged in.
const std::string EMULATOR_ONLY =
    "List of devices attached\n"
    "emulator-5554          device product:sdk_gphone64_x86_64 model:sdk_gphone64_x86_64 "
    "device:emu64xa transport_id:1\n\n";

// Paths are ordered as text, not as numbers, so 1-10 stands before 1-5. The laptop's hub has no
// line here.
const std::string LAPTOP_ALONE = "1-1 not_a_phone\n1-10 not_a_phone\n1-5 not_a_phone\n";

// What the look-up made of a tree: each device's path and situation, then
// all the page's words on the bus.
struct Seen {
  std::string situations;
  std::string words;
};

// Flattens the facts into two strings that a test can compare or search. The advice on the devices
// and the text on the bus end up in one string, so a word is found whichever of the two said it; a
// bus with nothing to say adds nothing.
Seen seen_of(const UsbFacts& facts) {
  Seen seen;
  for (const auto& device : facts.devices) {
    seen.situations += device.device.path + " " + usb_situation_name(device.situation) + "\n";
    seen.words += usb_advice(device) + "\n";
  }
  seen.words += usb_bus_text(facts).value_or("");
  return seen;
}

// Runs the whole chain on the fixture: read the bus, parse adb's list, join the two. The deadline
// is ten seconds ahead so that it plays no part here; StopsAtItsBounds tests one that has passed.
Seen look_up(const UsbTree& tree, const std::string& adb_list, bool list_answered) {
  return seen_of(
      usb_facts(read_usb_bus(tree.devices(), tree.nodes(), std::chrono::steady_clock::now() + 10s),
                parse_device_records(adb_list), list_answered));
}

// The same, in a child process that runs as nobody, which tells what it saw
// through a pipe.
Seen look_up_as_nobody(const UsbTree& tree, const std::string& adb_list, bool list_answered) {
  // The look-up runs in a child because giving up the real, effective and saved ids cannot be
  // undone, and the tests that follow still need this process's account. The tree is opened up
  // beforehand, by the account that made it, so that the node's own mode is what stops nobody.
  tree.open_to_all();
  int pipe_ends[2];
  if (pipe(pipe_ends) != 0) {
    ADD_FAILURE() << "no pipe";
    return {};
  }
  const pid_t child = fork();
  if (child == 0) {
    close(pipe_ends[0]);
    // The order matters: once the user id is given up, the process may no longer change its
    // groups. The supplementary groups go first of all, since one of them could still grant access
    // to the node. Without the right to do this the child exits with 2 and the test fails, rather
    // than looking as the wrong account.
    if (setgroups(0, nullptr) != 0 || setresgid(NOBODY, NOBODY, NOBODY) != 0 ||
        setresuid(NOBODY, NOBODY, NOBODY) != 0) {
      // Leaves by _exit, here and below, so that the child neither runs the exit handlers it
      // inherited nor flushes its copy of the parent's buffered output a second time.
      _exit(2);
    }
    const Seen seen = look_up(tree, adb_list, list_answered);
    // The byte 0x1f parts the two strings on their way through the pipe. The situations go first
    // because they are paths and names without that byte, so the first one found is the border.
    const std::string text = seen.situations + "\x1f" + seen.words;
    std::size_t written = 0;
    // A write to a pipe may take less than it was given, so the loop goes on from what was
    // written. If it fails, the exit status 3 keeps a cut text from passing for a whole one.
    while (written < text.size()) {
      const ssize_t n = write(pipe_ends[1], text.data() + written, text.size() - written);
      if (n <= 0) _exit(3);
      written += static_cast<std::size_t>(n);
    }
    _exit(0);
  }
  // The parent must close its own copy of the write end: while one is open, read never reports the
  // end and the loop below would wait forever.
  close(pipe_ends[1]);
  std::string text;
  char buffer[4096];
  // Reads to the end before waiting for the child. The other way round, a text larger than the
  // pipe holds would block the child in write and the parent in waitpid.
  for (ssize_t n; (n = read(pipe_ends[0], buffer, sizeof buffer)) > 0;) text.append(buffer, n);
  close(pipe_ends[0]);
  int status = 0;
  waitpid(child, &status, 0);
  // The status printed is the raw one from waitpid, with the exit code in its second byte: a child
  // that could not change its account (2) shows as 512, one that could not write (3) as 768.
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    ADD_FAILURE() << "the look-up as nobody failed, status " << status;
    return {};
  }
  const auto split = text.find('\x1f');
  return {text.substr(0, split), text.substr(split + 1)};
}

// Each case builds a fresh tree with the laptop's own devices, plugs in its extras and compares
// the result with the table. A new situation needs a row with all its devices in text order, the
// laptop's included.
TEST(UsbLookUp, TellsEachSituationApart) {
  struct Case {
    std::string name;
    std::function<void(UsbTree&)> plug;  // what is plugged in besides the laptop's own
    std::string adb_list;
    // Tells an empty list from no list: with the same phone and no records, true gives not_listed
    // and false gives list_unanswered.
    bool list_answered;
    bool as_nobody;
    std::string situations;          // every device but the hubs, by path
    // Pieces of text that must occur, in no set order. Leaving out "cable" is a check too: the
    // loop below then demands that the word is absent, so even an empty list tests something.
    std::vector<std::string> words;  // what the page says, among its words on the bus
  };
  // One tree for two cases. Mode bits do not hold back root, so for root the node is open and the
  // phone is just not_listed; for nobody the same node gives no_permission.
  const auto adb_node_0600 = [](UsbTree& tree) {
    FixtureDevice pixel = pixel_adb("1-3", 7);
    pixel.node_mode = 0600;
    tree.add(pixel);
  };
  // The device is still in sysfs but has no file under the nodes root. The page must then name the
  // path it expected, which for bus 1 and device 7 ends in /001/007.
  const auto adb_no_node = [](UsbTree& tree) {
    FixtureDevice pixel = pixel_adb("1-3", 7);
    pixel.node_mode.reset();
    tree.add(pixel);
  };
  const auto nothing = [](UsbTree&) {};
  const std::vector<Case> cases = {
      {"the laptop's own devices, adb lists nothing",
       nothing,
       NOTHING_LISTED,
       true,
       false,
       LAPTOP_ALONE,
       {"Nothing is plugged in that looks like a phone", "cable", "charge-only",
        "another USB port"}},
      {"the laptop's own devices, adb lists an emulator only",
       nothing,
       EMULATOR_ONLY,
       true,
       false,
       LAPTOP_ALONE,
       {"cable"}},
      {"a phone with MTP only",
       [](UsbTree& tree) { tree.add(pixel_mtp("1-3", 7)); },
       NOTHING_LISTED,
       true,
       false,
       "1-1 not_a_phone\n1-10 not_a_phone\n1-3 debugging_off\n1-5 not_a_phone\n",
       {"Google", "MTP or PTP", "Developer options", "\"USB debugging\""}},
      {"a phone with adb that adb lists",
       [](UsbTree& tree) { tree.add(pixel_adb("1-3", 7)); },
       PIXEL_READY,
       true,
       false,
       "1-1 not_a_phone\n1-10 not_a_phone\n1-3 listed\n1-5 not_a_phone\n",
       {"adb lists it as 0123456789ABCDEF"}},
      {"a phone that adb lists as unauthorized",
       [](UsbTree& tree) { tree.add(pixel_adb("1-3", 7)); },
       PIXEL_UNAUTHORIZED,
       true,
       false,
       "1-1 not_a_phone\n1-10 not_a_phone\n1-3 listed\n1-5 not_a_phone\n",
       {}},
      {"a phone that adb lists without its usb: path",
       [](UsbTree& tree) { tree.add(pixel_adb("1-3", 7)); },
       PIXEL_WITHOUT_PATH,
       true,
       false,
       "1-1 not_a_phone\n1-10 not_a_phone\n1-3 listed\n1-5 not_a_phone\n",
       {}},
      {"a phone with adb that adb does not list",
       [](UsbTree& tree) { tree.add(pixel_adb("1-3", 7)); },
       NOTHING_LISTED,
       true,
       false,
       "1-1 not_a_phone\n1-10 not_a_phone\n1-3 not_listed\n1-5 not_a_phone\n",
       {"restart the adb server", "another adb version", "another account",
        "the adb section says which"}},
      {"a phone with adb when adb's list did not answer",
       [](UsbTree& tree) { tree.add(pixel_adb("1-3", 7)); },
       "",
       false,
       false,
       "1-1 not_a_phone\n1-10 not_a_phone\n1-3 list_unanswered\n1-5 not_a_phone\n",
       {"did not answer"}},
      {"a phone in fastboot",
       [](UsbTree& tree) { tree.add(pixel_fastboot("1-3", 7)); },
       NOTHING_LISTED,
       true,
       false,
       "1-1 not_a_phone\n1-10 not_a_phone\n1-3 fastboot\n1-5 not_a_phone\n",
       {"fastboot", "boot the phone normally"}},
      {"a phone with adb whose node is 0600 root, for nobody",
       adb_node_0600,
       NOTHING_LISTED,
       true,
       true,
       "1-1 not_a_phone\n1-10 not_a_phone\n1-3 no_permission\n1-5 not_a_phone\n",
       {"permission", "/001/007", "android-sdk-platform-tools-common", "plugdev",
        "unplug the phone and plug it in again"}},
      {"a phone with adb whose node is 0600 root, for root",
       adb_node_0600,
       NOTHING_LISTED,
       true,
       false,
       "1-1 not_a_phone\n1-10 not_a_phone\n1-3 not_listed\n1-5 not_a_phone\n",
       {"restart the adb server"}},
      {"a phone with adb and no device node",
       adb_no_node,
       NOTHING_LISTED,
       true,
       false,
       "1-1 not_a_phone\n1-10 not_a_phone\n1-3 no_node\n1-5 not_a_phone\n",
       {"no device node", "/001/007"}},
      {"a Samsung phone that offers only its own vendor interface",
       [](UsbTree& tree) {
         // The interface ff/ff/ff has no label and is neither adb, fastboot nor MTP, so the maker
         // is what makes this a phone. The id is in capitals to show that the look-up of makers
         // does not depend on case.
         tree.add({.path = "1-3",
                   .vendor_id = "04E8",
                   .product_id = "6860",
                   .manufacturer = "SAMSUNG",
                   .product = "SAMSUNG_Android",
                   .serial = "R58M123ABC",
                   .devnum = 7,
                   .interfaces = {{"ff", "ff", "ff", ""}}});
       },
       NOTHING_LISTED,
       true,
       false,
       "1-1 not_a_phone\n1-10 not_a_phone\n1-3 debugging_off\n1-5 not_a_phone\n",
       {"made by Samsung", "\"USB debugging\""}},
      {"a camera of another maker that offers PTP",
       [](UsbTree& tree) {
         // Here the interface 06/01/01 makes it phone-like, without a manufacturer string or a
         // serial, and the words expected speak of MTP or PTP instead of a maker.
         tree.add({.path = "1-3",
                   .vendor_id = "2a70",
                   .product_id = "f003",
                   .product = "ONEPLUS A6003",
                   .devnum = 7,
                   .interfaces = {{"06", "01", "01", "PTP"}}});
       },
       NOTHING_LISTED,
       true,
       false,
       "1-1 not_a_phone\n1-10 not_a_phone\n1-3 debugging_off\n1-5 not_a_phone\n",
       {"offers MTP or PTP", "\"USB debugging\""}},
      {"a phone maker's disk and a network adapter's ff/ff/00",
       [](UsbTree& tree) {
         // The counterpart of the Samsung phone above: a known maker is not enough when the
         // interface is mass storage (class 08). The page still names the maker, to say why the
         // device was not counted.
         tree.add({.path = "2-1",
                   .vendor_id = "04e8",
                   .product_id = "61f5",
                   .manufacturer = "Samsung",
                   .product = "Portable SSD T5",
                   .busnum = 2,
                   .devnum = 2,
                   .interfaces = {{"08", "06", "50", ""}}});
         // The numbers ff/ff/00 are the ones the Pixel's MTP interface has; without the label
         // "MTP" they say nothing, and the adapter stays not_a_phone.
         tree.add({.path = "1-6",
                   .vendor_id = "0bda",
                   .product_id = "8153",
                   .manufacturer = "Realtek",
                   .product = "USB 10/100/1000 LAN",
                   .devnum = 8,
                   .interfaces = {{"ff", "ff", "00", ""}}});
       },
       NOTHING_LISTED,
       true,
       false,
       "1-1 not_a_phone\n1-10 not_a_phone\n1-5 not_a_phone\n1-6 not_a_phone\n2-1 not_a_phone\n",
       {"cable", "though made by Samsung"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    UsbTree tree;
    add_laptop(tree);
    c.plug(tree);
    const Seen seen = c.as_nobody ? look_up_as_nobody(tree, c.adb_list, c.list_answered)
                                  : look_up(tree, c.adb_list, c.list_answered);
    // The whole string is compared, so a device too many, a missing one or another order fails as
    // well as a wrong situation.
    EXPECT_EQ(seen.situations, c.situations);
    for (const auto& word : c.words) {
      EXPECT_NE(seen.words.find(word), std::string::npos) << "no \"" << word << "\" in\n"
                                                          << seen.words;
    }
    // Advice about the cable belongs to a bus without a phone. Next to a phone that was found it
    // would send the user after the wrong cause.
    if (std::find(c.words.begin(), c.words.end(), "cable") == c.words.end()) {
      EXPECT_EQ(seen.words.find("cable"), std::string::npos)
          << "a phone-like device is there, yet the page blames the cable:\n"
          << seen.words;
    }
  }
}

// Two phones of one make may share a serial: adb's usb: paths tell which
// record is whose, and a record with another device's path is not taken for
// this one by its serial.
TEST(UsbLookUp, MatchesByPathBeforeSerial) {
  UsbTree tree;
  // Both fixtures carry the serial 0123456789ABCDEF and differ in path and device number. No
  // laptop is added, so the results below are for 1-3 and then 1-6.
  tree.add(pixel_adb("1-3", 7)).add(pixel_adb("1-6", 8));
  // The records stand in the opposite order to the devices: 1-6 is record 0 and 1-3 is record 1.
  // Matching by position, or by the first equal serial, would give another answer than the one
  // expected.
  const std::string both =
      "List of devices attached\n"
      "0123456789ABCDEF       device usb:1-6 product:panther model:Pixel_7 device:panther "
      "transport_id:4\n"
      "0123456789ABCDEF       unauthorized usb:1-3 transport_id:5\n\n";
  const std::string second_only =
      "List of devices attached\n"
      "0123456789ABCDEF       device usb:1-6 product:panther model:Pixel_7 device:panther "
      "transport_id:4\n\n";
  // Gives, for each device in bus order, the index of its record in the parsed list, or nullopt if
  // none is its own.
  const auto records_of = [&](const std::string& list) {
    const UsbFacts facts = usb_facts(
        read_usb_bus(tree.devices(), tree.nodes(), std::chrono::steady_clock::now() + 10s),
        parse_device_records(list), true);
    std::vector<std::optional<std::size_t>> records;
    for (const auto& device : facts.devices) records.push_back(device.adb_record);
    return records;
  };
  EXPECT_EQ(records_of(both), (std::vector<std::optional<std::size_t>>{1, 0}));
  // 1-3 gets nothing although the serial fits, because the record names usb:1-6. Taking it would
  // show the unlisted phone as listed.
  EXPECT_EQ(records_of(second_only), (std::vector<std::optional<std::size_t>>{std::nullopt, 0}));
  // One record without a path may stand for both phones, so both get index 0.
  EXPECT_EQ(records_of(PIXEL_WITHOUT_PATH), (std::vector<std::optional<std::size_t>>{0, 0}))
      << "without paths, the serial is all there is";
}

TEST(UsbLookUp, EmptyBusAndNoBus) {
  {
    SCOPED_TRACE("root hubs only");
    UsbTree tree;
    // Root hubs are part of the bus itself and are left out of the devices, so the bus counts as
    // present but empty and the page speaks as if nothing were plugged in.
    tree.add_root_hub(1).add_root_hub(2);
    const Seen seen = look_up(tree, NOTHING_LISTED, true);
    EXPECT_EQ(seen.situations, "");
    EXPECT_NE(seen.words.find("Nothing is plugged in that looks like a phone"), std::string::npos)
        << seen.words;
  }
  {
    SCOPED_TRACE("no /sys/bus/usb");
    // The false leaves the bus folder out. That must not read like an empty bus: present is false,
    // and the words say there is no bus instead of blaming a cable.
    UsbTree tree(UsbLayout::BOTH, false);
    const UsbBus bus =
        read_usb_bus(tree.devices(), tree.nodes(), std::chrono::steady_clock::now() + 10s);
    EXPECT_FALSE(bus.present);
    const Seen seen = seen_of(usb_facts(bus, {}, true));
    EXPECT_EQ(seen.situations, "");
    EXPECT_NE(seen.words.find("no USB bus to read"), std::string::npos) << seen.words;
    EXPECT_EQ(seen.words.find("cable"), std::string::npos) << seen.words;
  }
}

// The kernel's layout, its interfaces inside the device's folder, beside it,
// or both, and its symbolic links into sys/devices all read the same, each
// interface once.
TEST(UsbLookUp, EveryLayoutReadsTheSameDevices) {
  for (const auto layout :
       {UsbLayout::BOTH, UsbLayout::INSIDE, UsbLayout::BESIDE, UsbLayout::LINKED}) {
    SCOPED_TRACE("layout " + std::to_string(static_cast<int>(layout)));
    UsbTree tree(layout);
    add_laptop(tree);
    tree.add(pixel_adb("1-2.1", 7));  // behind the hub
    const UsbBus bus =
        read_usb_bus(tree.devices(), tree.nodes(), std::chrono::steady_clock::now() + 10s);
    EXPECT_TRUE(bus.present);
    EXPECT_EQ(bus.problem, "");
    std::vector<std::string> paths;
    for (const auto& device : bus.devices) paths.push_back(device.path);
    // Text order again, which fixes the indexes used below: 1 is the Bluetooth device at 1-10, 2
    // the phone at 1-2.1. The hub at 1-2 is left out, yet the phone behind it is found.
    EXPECT_EQ(paths, (std::vector<std::string>{"1-1", "1-10", "1-2.1", "1-5"}));
    // The whole record is compared in each layout. With the interfaces both inside and beside the
    // device's folder, reading them twice would give four entries here instead of two. The sysfs
    // text has become numbers, and the node's path is formed from bus 1 and device 7.
    const UsbDevice expected = {
        .path = "1-2.1",
        .vendor_id = "18d1",
        .product_id = "4ee2",
        .manufacturer = "Google",
        .product = "Pixel 7",
        .serial = "0123456789ABCDEF",
        .busnum = 1,
        .devnum = 7,
        .device_class = 0,
        .interfaces = {{"1-2.1:1.0", 0xff, 0xff, 0x00, "MTP"},
                       {"1-2.1:1.1", 0xff, 0x42, 0x01, "ADB Interface"}},
        .node = tree.nodes().string() + "/001/007",
        .node_access = NodeAccess::OPEN,
    };
    ASSERT_EQ(bus.devices.size(), 4u);
    EXPECT_EQ(bus.devices[2], expected);
    EXPECT_EQ(bus.devices[1].device_class, 0xe0) << "Bluetooth";
    EXPECT_EQ(bus.devices[1].manufacturer, "") << "a device without the string";
  }
}

TEST(UsbLookUp, StopsAtItsBounds) {
  {
    SCOPED_TRACE("the time limit has passed");
    UsbTree tree;
    add_laptop(tree);
    tree.add(pixel_mtp("1-3", 7));
    // A deadline already past when the call is made stops the reading on a machine of any speed,
    // with no need to wait.
    const UsbFacts facts = usb_facts(
        read_usb_bus(tree.devices(), tree.nodes(), std::chrono::steady_clock::now() - 1ms),
        parse_device_records(NOTHING_LISTED), true);
    EXPECT_EQ(facts.bus.problem, "stopped at the time limit");
    EXPECT_TRUE(facts.devices.empty());
    // An empty device list is no proof here: a phone is at 1-3, but the reading stopped before it.
    // To claim that nothing looks like a phone, the bus must have been read to its end.
    EXPECT_FALSE(facts.nothing_like_a_phone) << "the bus was not read whole";
    EXPECT_EQ(usb_bus_text(facts), "The USB bus was not read whole: stopped at the time limit.");
  }
  {
    SCOPED_TRACE("more devices than a bus has");
    UsbTree tree;
    // Two more than the bound. The first 128 are kept and the problem is reported, so a long list
    // is cut but not passed off as whole.
    for (int i = 1; i <= 130; ++i) tree.add(keyboard("1-" + std::to_string(i), i + 1));
    const UsbBus bus =
        read_usb_bus(tree.devices(), tree.nodes(), std::chrono::steady_clock::now() + 10s);
    EXPECT_EQ(bus.devices.size(), 128u);
    EXPECT_EQ(bus.problem, "more than 128 devices");
  }
  {
    SCOPED_TRACE("a huge attribute, and one that is a FIFO");
    UsbTree tree;
    tree.add(pixel_mtp("1-3", 7));
    // A value over the limit is cut, not dropped: of 100000 characters the first 384 remain.
    write_file(tree.folder("1-3") / "manufacturer", std::string(100000, 'G'));
    const auto product = tree.folder("1-3") / "product";
    std::filesystem::remove(product);
    // Opening a FIFO for reading normally waits for a writer, and none will come, so a look-up
    // that opened it that way would hang. The attribute must read as empty while the others are
    // still read. The regular file is removed first because mkfifo fails on a path that exists.
    ASSERT_EQ(mkfifo(product.c_str(), 0644), 0);
    const UsbBus bus =
        read_usb_bus(tree.devices(), tree.nodes(), std::chrono::steady_clock::now() + 10s);
    ASSERT_EQ(bus.devices.size(), 1u);
    EXPECT_EQ(bus.devices[0].manufacturer, std::string(384, 'G'));
    EXPECT_EQ(bus.devices[0].product, "");
    EXPECT_EQ(bus.devices[0].vendor_id, "18d1") << "the rest is read";
  }
}

TEST(UsbAttributes, ValuesAsSysfsWritesThem) {
  // What counts is the first line without the blanks around it: "one\ntwo\n" gives "one", and a
  // lone newline gives "".
  const std::pair<std::string, std::string> values[] = {
      {"18d1\n", "18d1"}, {"  Pixel 7 \n", "Pixel 7"}, {"", ""},
      {"\n", ""},         {"one\ntwo\n", "one"},       {"Google\r\n", "Google"},
  };
  for (const auto& [text, value] : values) EXPECT_EQ(usb_attribute_value(text), value) << text;

  // One or two hex digits in either case, and nothing else. "100" is refused rather than cut down
  // to a byte, and a sign or an 0x prefix is not accepted.
  const std::pair<std::string, std::optional<int>> bytes[] = {
      {"ff", 0xff},         {"09", 9},
      {"E0", 0xe0},         {"0", 0},
      {"", std::nullopt},   {"100", std::nullopt},
      {"g1", std::nullopt}, {"-1", std::nullopt},
      {"0x", std::nullopt},
  };
  for (const auto& [text, byte] : bytes) EXPECT_EQ(usb_hex_byte(text), byte) << text;

  // Decimal, and the text must be digits throughout: "4a" does not read as 4. Leading zeros are
  // fine, as in the padded 007, while 1000 is already too much.
  const std::pair<std::string, std::optional<int>> numbers[] = {
      {"1", 1},
      {"127", 127},
      {"007", 7},
      {"", std::nullopt},
      {"-4", std::nullopt},
      {"4a", std::nullopt},
      {"1000", std::nullopt},
  };
  for (const auto& [text, number] : numbers) EXPECT_EQ(usb_number(text), number) << text;

  // Bus and device are each padded to three digits, so 12 becomes 012.
  EXPECT_EQ(usb_node_path("/dev/bus/usb", 1, 4), "/dev/bus/usb/001/004");
  EXPECT_EQ(usb_node_path("/dev/bus/usb", 12, 127), "/dev/bus/usb/012/127");

  // The owner is what stands before the colon, except that port 0 means the root hub: 1-0:1.0
  // belongs to usb1. A name without a colon, or with nothing before it, has no owner and gives "".
  const std::pair<std::string, std::string> owners[] = {
      {"1-3:1.0", "1-3"},    {"1-3.2:1.1", "1-3.2"}, {"1-0:1.0", "usb1"},
      {"10-0:1.0", "usb10"}, {"1-10:1.0", "1-10"},   {"1-3", ""},
      {":1.0", ""},
  };
  for (const auto& [name, owner] : owners) EXPECT_EQ(usb_interface_owner(name), owner) << name;
}

TEST(UsbRoles, InterfacesAndMakers) {
  struct Case {
    UsbInterface interface;
    UsbRole role;
  };
  // For adb the numbers ff/42/01 are enough, with or without a label, and a last number of 03
  // makes it fastboot; ff/ff/00 needs the label "MTP". An interface whose class could not be read
  // is OTHER even if the rest fits adb.
  const Case cases[] = {
      {{"1-3:1.1", 0xff, 0x42, 0x01, "ADB Interface"}, UsbRole::ADB},
      {{"1-3:1.1", 0xff, 0x42, 0x01, ""}, UsbRole::ADB},
      {{"1-3:1.0", 0xff, 0x42, 0x03, "fastboot"}, UsbRole::FASTBOOT},
      {{"1-3:1.0", 0x06, 0x01, 0x01, ""}, UsbRole::MTP},
      {{"1-3:1.0", 0xff, 0xff, 0x00, "MTP"}, UsbRole::MTP},
      {{"1-3:1.0", 0xff, 0xff, 0x00, ""}, UsbRole::OTHER},
      {{"1-3:1.0", 0xff, 0x42, 0x02, ""}, UsbRole::OTHER},
      {{"1-3:1.0", 0x03, 0x01, 0x01, ""}, UsbRole::OTHER},
      {{"1-3:1.0", std::nullopt, 0x42, 0x01, ""}, UsbRole::OTHER},
  };
  for (const auto& c : cases) {
    // The numbers are printed in decimal, with -1 for one that is missing: ff/42/01 shows as
    // 255/66/1 when a case fails.
    EXPECT_EQ(usb_role(c.interface), c.role)
        << c.interface.interface_class.value_or(-1) << "/" << c.interface.subclass.value_or(-1)
        << "/" << c.interface.protocol.value_or(-1) << " " << c.interface.label;
  }

  // Ids match in either case, as the two spellings of 04e8 show. One that is not a known phone
  // maker's, or is empty, gives nullopt and not an empty name.
  const std::pair<std::string, std::optional<std::string>> makers[] = {
      {"18d1", "Google"},     {"04e8", "Samsung"}, {"04E8", "Samsung"},    {"22b8", "Motorola"},
      {"12d1", "Huawei"},     {"0fce", "Sony"},    {"046d", std::nullopt}, {"8087", std::nullopt},
      {"413c", std::nullopt}, {"", std::nullopt},
  };
  for (const auto& [id, maker] : makers) EXPECT_EQ(phone_maker(id), maker) << id;
}

}  // namespace
}  // namespace quorbel::testing
