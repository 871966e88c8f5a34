// The status page's USB look-up through the built agent: the agent runs as
// root, or as nobody, in a mount namespace of its own where a fixture tree
// stands for /sys/bus and another for /dev/bus, and the page and
// /status.json say what each USB situation waits for.
#include <gtest/gtest.h>
#include <unistd.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "agent_fixture.hpp"
#include "command.hpp"
#include "files.hpp"
#include "status_fakes.hpp"
#include "tooling/commands/shell_quote.hpp"
#include "usb_tree.hpp"

namespace quorbel::testing {
namespace {

const std::string NOTHING_PLAIN = "List of devices attached\n\n";
const std::string NOTHING_LONG = "List of devices attached\n\n";
const std::string PIXEL_PLAIN = "List of devices attached\n0123456789ABCDEF\tdevice\n\n";
const std::string PIXEL_LONG =
    "List of devices attached\n"
    "0123456789ABCDEF       device usb:1-3 product:panther model:Pixel_7 device:panther "
    "transport_id:1\n\n";

// Why fixture folders cannot be bound over /sys/bus and /dev/bus in a mount
// namespace of this test's own; empty when they can.
std::string namespace_refusal(const UsbTree& tree) {
  if (geteuid() != 0) return "the test binds folders over /sys/bus and /dev/bus: it needs root";
  for (const char* program : {"unshare", "setpriv", "mount"}) {
    if (!find_program(program)) return std::string(program) + " is not installed";
  }
  const CommandResult probe = run_command(
      {"unshare", "-m", "sh", "-c", "mount --bind \"$1\" /sys/bus", "sh", tree.sys_bus().string()},
      30s);
  if (!probe.ok()) {
    return "this system gives the test no mount namespace to bind folders in (unshare -m, then "
           "mount --bind over /sys/bus, said: " +
           probe.err + ")";
  }
  return {};
}

// The program that starts the agent in a mount namespace of its own, with
// the tree's folders bound over /sys/bus and /dev/bus, as nobody when asked.
fs::path namespace_launcher(const ToolsFolder& tools, const UsbTree& tree, bool as_nobody) {
  const fs::path launcher = tools.scratch() / "in-usb-namespace";
  write_program(
      launcher,
      "#!/bin/sh\nexec unshare -m sh -c 'mount --bind \"$1\" /sys/bus && mkdir -p /dev/bus && "
      "mount --bind \"$2\" /dev/bus && shift 2 && exec \"$@\"' sh " +
          shell_quote(tree.sys_bus().string()) + " " + shell_quote(tree.dev_bus().string()) +
          (as_nobody ? " setpriv --reuid 65534 --regid 65534 --clear-groups" : "") + " " +
          shell_quote(tools.agent().string()) + "\n");
  return launcher;
}

// The part of `text` from `from` to the next `to` (or the end).
std::string part(const std::string& text, const std::string& from, const std::string& to) {
  const auto at = text.find(from);
  if (at == std::string::npos) return {};
  const auto end = text.find(to, at + from.size());
  return text.substr(at, end == std::string::npos ? end : end - at);
}

void expect_has(const std::string& text, const std::vector<std::string>& parts,
                const std::string& context) {
  for (const auto& piece : parts) {
    EXPECT_NE(text.find(piece), std::string::npos) << context << ": no " << piece << " in\n"
                                                   << text;
  }
}

TEST(UsbStatus, ThePageSaysWhatEachUsbSituationWaitsFor) {
  struct Case {
    std::string name;
    std::function<void(UsbTree&)> plug;  // besides the laptop's own devices
    std::string plain;
    std::string detailed;
    bool as_nobody;
    bool bus;
    std::vector<std::string> json_usb;    // in /status.json's "usb" member
    std::vector<std::string> json_phone;  // in its device 1-3
    std::vector<std::string> html_usb;    // in the page's USB section
  };
  const auto nothing = [](UsbTree&) {};
  const std::vector<Case> cases = {
      {"the laptop's own devices, adb lists nothing",
       nothing,
       NOTHING_PLAIN,
       NOTHING_LONG,
       false,
       true,
       {R"("bus": true)", R"("nothing_like_a_phone": true)", "cable", "charge-only",
        R"("path": "1-1", "vendor_id": "046d")", R"("situation": "not_a_phone")"},
       {},
       {"Nothing is plugged in that looks like a phone", "cable", "charge-only", "Logitech",
        "USB Keyboard"}},
      {"a phone with MTP only",
       [](UsbTree& tree) { tree.add(pixel_mtp("1-3", 8)); },
       NOTHING_PLAIN,
       NOTHING_LONG,
       false,
       true,
       {R"("nothing_like_a_phone": false)"},
       {R"("mtp": true)", R"("phone_maker": "Google")", R"("situation": "debugging_off")",
        "Developer options", "USB debugging"},
       {"Pixel 7", "Google", "Developer options", "&quot;USB debugging&quot;"}},
      {"a phone with adb that adb lists",
       [](UsbTree& tree) { tree.add(pixel_adb("1-3", 8)); },
       PIXEL_PLAIN,
       PIXEL_LONG,
       false,
       true,
       {},
       {R"("vendor_id": "18d1", "product_id": "4ee2")", R"("busnum": "1", "devnum": "8")",
        R"("node_access": "open")", R"("adb": true)", R"("adb_serial": "0123456789ABCDEF")",
        R"("situation": "listed")",
        R"({"name": "1-3:1.1", "class": "ff", "subclass": "42", "protocol": "01")"},
       {}},
      {"a phone with adb that adb does not list",
       [](UsbTree& tree) { tree.add(pixel_adb("1-3", 8)); },
       NOTHING_PLAIN,
       NOTHING_LONG,
       false,
       true,
       {},
       {R"("adb": true)", R"("adb_serial": null)", R"("situation": "not_listed")",
        "restart the adb server"},
       {"restart the adb server", "another adb version", "another account"}},
      {"a phone in fastboot",
       [](UsbTree& tree) { tree.add(pixel_fastboot("1-3", 8)); },
       NOTHING_PLAIN,
       NOTHING_LONG,
       false,
       true,
       {},
       {R"("fastboot": true)", R"("situation": "fastboot")", "boot the phone normally"},
       {"fastboot", "boot the phone normally"}},
      {"a phone with adb whose node is 0600 root, the agent as nobody",
       [](UsbTree& tree) {
         FixtureDevice pixel = pixel_adb("1-3", 8);
         pixel.node_mode = 0600;
         tree.add(pixel);
       },
       NOTHING_PLAIN,
       NOTHING_LONG,
       true,
       true,
       {},
       {R"("node": "/dev/bus/usb/001/008")", R"("node_access": "forbidden")",
        R"("situation": "no_permission")", "permission", "plugdev",
        "android-sdk-platform-tools-common"},
       {"permission", "/dev/bus/usb/001/008", "android-sdk-platform-tools-common", "plugdev",
        "unplug the phone and plug it in again"}},
      {"no USB bus at all",
       nothing,
       NOTHING_PLAIN,
       NOTHING_LONG,
       false,
       false,
       {R"("bus": false)", R"("devices": [])", "no USB bus to read"},
       {},
       {"no USB bus to read"}},
  };

  PortLock port;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    UsbTree tree(UsbLayout::BOTH, c.bus);
    if (c.bus) {
      add_laptop(tree);
      c.plug(tree);
    }
    if (const std::string refusal = namespace_refusal(tree); !refusal.empty()) {
      GTEST_SKIP() << refusal;
    }
    ToolsFolder tools;
    fake_status_adb(tools, c.plain, c.detailed, "exit 0");
    if (c.as_nobody) {
      tree.open_to_all();
      // The agent's own folder, and the folder where the fake adb records
      // its calls, open to nobody.
      fs::permissions(tools.dir().parent_path(), fs::perms::others_read | fs::perms::others_exec,
                      fs::perm_options::add);
      fs::permissions(tools.scratch() / "adb.calls", fs::perms::all);
    }
    Agent agent(tools, {namespace_launcher(tools, tree, c.as_nobody), {}, {}, true});
    const HttpReply json = get("/status.json");
    ASSERT_EQ(json.status, 200);
    const HttpReply page = get("/");
    ASSERT_EQ(page.status, 200);

    const std::string usb = part(json.body, R"("usb": {"bus")", R"("emulator": {)");
    ASSERT_FALSE(usb.empty()) << json.body;
    expect_has(usb, c.json_usb, "/status.json's usb");
    if (!c.json_phone.empty()) {
      const std::string phone = part(usb, R"({"path": "1-3")", R"({"path": )");
      ASSERT_FALSE(phone.empty()) << "no device 1-3 in " << usb;
      expect_has(phone, c.json_phone, "/status.json's device 1-3");
    }
    const std::string section = part(page.body, "<section id=\"usb\">", "</section>");
    ASSERT_FALSE(section.empty()) << page.body;
    expect_has(section, c.html_usb, "the page's USB section");
  }
}

// A device that adb lists keeps its row, its verdict and its device list
// members as before, with its USB facts beside it; the USB section does not
// list it among those that adb does not list.
TEST(UsbStatus, AListedPhoneKeepsItsRowWithItsUsbFacts) {
  PortLock port;
  UsbTree tree;
  add_laptop(tree);
  tree.add(pixel_adb("1-3", 8));
  if (const std::string refusal = namespace_refusal(tree); !refusal.empty()) {
    GTEST_SKIP() << refusal;
  }
  ToolsFolder tools;
  fake_status_adb(tools, PIXEL_PLAIN, PIXEL_LONG, "exit 0");
  Agent agent(tools, {namespace_launcher(tools, tree, false), {}, {}, true});

  const HttpReply json = get("/status.json");
  ASSERT_EQ(json.status, 200);
  expect_has(json.body,
             {R"("list": [{"serial": "0123456789ABCDEF", "state": "device", "model": "Pixel_7", )"
              R"("product": "panther", "device": "panther", "transport_id": "1", "usb": "1-3", )"
              R"("verdict": "reported_usb")"},
             "adb's record");

  const HttpReply page = get("/");
  ASSERT_EQ(page.status, 200);
  const std::string row = part(page.body, "<td>0123456789ABCDEF</td>", "</tr>");
  ASSERT_FALSE(row.empty()) << page.body;
  expect_has(row,
             {"<td>device</td>", "Pixel_7", "1-3", "Google", "Pixel 7", "18d1", "4ee2",
              "/dev/bus/usb/001/008", "the device that /ucheck/ and /utest/ report"},
             "the phone's row");
  const std::string section = part(page.body, "<section id=\"usb\">", "</section>");
  EXPECT_EQ(section.find("Pixel 7"), std::string::npos) << section;
  expect_has(section, {"Logitech", "USB Keyboard", "Integrated Camera"},
             "the laptop's own devices");
  EXPECT_EQ(section.find("cable"), std::string::npos) << "adb lists a phone:\n" << section;
}

}  // namespace
}  // namespace quorbel::testing
