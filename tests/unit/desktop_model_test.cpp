// What the tray's item and menu say, and where the session bus is, as pure
// functions: the icon, status and tooltip of each kind of state, the menu's
// entries and their dbusmenu properties, text made fit for the bus and for
// markup, the bus's address, and the built-in pixmaps.
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "tooling/desktop/bus_address.hpp"
#include "tooling/desktop/bus_text.hpp"
#include "tooling/desktop/icon_pixmaps.hpp"
#include "tooling/desktop/item_look.hpp"
#include "tooling/desktop/menu_model.hpp"
#include "tooling/desktop/page_opener.hpp"
#include "tooling/desktop/user_manager.hpp"

namespace quorbel::desktop {
namespace {

// Only the kind varies between the cases while title and text stay the same, so a different icon
// or status can come from the kind alone. NO_DEVICE still counts as "Active"; of these three kinds
// just ATTENTION gives "NeedsAttention".
TEST(ItemLook, EachKindHasItsIconStatusAndThePagesWords) {
  const struct {
    DeskKind kind;
    const char* icon;
    const char* status;
  } cases[] = {
      {DeskKind::READY, "quorbel-agent-ready", "Active"},
      {DeskKind::NO_DEVICE, "quorbel-agent-no-device", "Active"},
      {DeskKind::ATTENTION, "quorbel-agent-attention", "NeedsAttention"},
  };
  for (const auto& c : cases) {
    DeskState state;
    state.kind = c.kind;
    state.title = "Pixel 7 is ready";
    state.text = "The page can use it.";
    const ItemLook look = item_look(state);
    EXPECT_EQ(look.icon_name, c.icon);
    EXPECT_EQ(look.status, c.status);
    EXPECT_EQ(look.tooltip_title, "Pixel 7 is ready");
    EXPECT_EQ(look.tooltip_text, "The page can use it.");
  }
}

// A device names itself: its name stays text in the tooltip's markup, and
// bytes that are not UTF-8 cannot break the bus's string.
TEST(ItemLook, ADevicesWordsStayText) {
  DeskState state;
  state.kind = DeskKind::ATTENTION;
  // The byte FF occurs nowhere in valid UTF-8, so it must come out as U+FFFD, the bytes EF BF BD
  // expected below.
  state.title = "<b>Phone</b> \xff";
  state.text = "Unlock <img src=\"http://x/\"> & allow";
  const ItemLook look = item_look(state);
  // The title keeps its angle brackets, while the text has <, > and & turned into entities and its
  // double quotes left alone.
  EXPECT_EQ(look.tooltip_title, "<b>Phone</b> \xEF\xBF\xBD");
  EXPECT_EQ(look.tooltip_text, "Unlock &lt;img src=\"http://x/\"&gt; &amp; allow");
}

TEST(BusText, RepairsUtf8AndEndsAtANul) {
  EXPECT_EQ(bus_text("caf\xc3\xa9"), "caf\xc3\xa9");
  // C3 opens a two-byte sequence, but "(" cannot continue it: C3 alone is replaced and the "("
  // survives.
  EXPECT_EQ(bus_text("a\xc3(b"), "a\xEF\xBF\xBD(b");
  // The length 5 is needed: built from the bare literal, the string would already end at the NUL
  // and nothing would be left to cut.
  EXPECT_EQ(bus_text(std::string("ab\0cd", 5)), "ab");
  // Each sign is escaped once. Escaping & after < would turn "&lt;" into "&amp;lt;".
  EXPECT_EQ(markup_text("1 < 2 && 3 > 2"), "1 &lt; 2 &amp;&amp; 3 &gt; 2");
}

// Returns a reference into the caller's vector, so the vector must outlive it. Takes the first
// entry with the label and throws when there is none, which fails the test instead of reading a
// missing entry.
const MenuEntry& entry_labelled(const std::vector<MenuEntry>& entries, const std::string& label) {
  for (const auto& entry : entries) {
    if (entry.label == label) return entry;
  }
  throw std::runtime_error("no entry " + label);
}

TEST(MenuModel, TheVersionGreyedThenOpenStartAtLoginAndQuit) {
  const auto entries = menu_entries({"26.255.0", true});
  std::vector<std::string> labels;
  for (const auto& entry : entries) {
    // Separators are skipped, so the count and indexes below hold for the labelled entries alone.
    if (!entry.separator) labels.push_back(entry.label);
  }
  ASSERT_EQ(labels.size(), 4u);
  EXPECT_NE(labels[0].find("26.255.0"), std::string::npos);
  EXPECT_EQ(labels[1], "Open status page");
  EXPECT_EQ(labels[2], "Start at login");
  EXPECT_EQ(labels[3], "Quit");
  EXPECT_FALSE(entries.front().enabled);
  EXPECT_EQ(entry_labelled(entries, "Open status page").action, MenuAction::OPEN_PAGE);
  EXPECT_EQ(entry_labelled(entries, "Quit").action, MenuAction::QUIT);
  // Ids are told apart, and none is the root's.
  std::set<int> ids;
  for (const auto& entry : entries) ids.insert(entry.id);
  // A set drops duplicates, so equal sizes mean that no id occurs twice, separators included.
  EXPECT_EQ(ids.size(), entries.size());
  EXPECT_FALSE(ids.count(MENU_ROOT));
}

// An unset optional leaves the entry greyed and unchecked, unlike false, which leaves it unchecked
// but usable.
TEST(MenuModel, StartAtLoginIsCheckedWhileTheUnitsAreNotMasked) {
  const struct {
    std::optional<bool> on;
    bool enabled;
    int state;
  } cases[] = {{true, true, 1}, {false, true, 0}, {std::nullopt, false, 0}};
  for (const auto& c : cases) {
    const auto entries = menu_entries({"1.2.3", c.on});
    const MenuEntry login = entry_labelled(entries, "Start at login");
    EXPECT_EQ(login.action, MenuAction::TOGGLE_LOGIN);
    // An empty list of names asks for all the properties the entry has.
    const auto properties = menu_properties(entries, login.id, {});
    ASSERT_TRUE(properties);
    // Vectors are compared in order, so the order of the properties counts. "enabled" is listed
    // only when it is false: true gives label, toggle-type and toggle-state 1, while the unset
    // case gives four properties, with enabled false and toggle-state 0.
    std::vector<MenuProperty> expected = {{"label", std::string("Start at login")}};
    if (!c.enabled) expected.push_back({"enabled", false});
    expected.push_back({"toggle-type", std::string("checkmark")});
    expected.push_back({"toggle-state", c.state});
    EXPECT_EQ(*properties, expected);
  }
  // "GetUnitFileState" says "masked" or "masked-runtime" for a masked unit.
  EXPECT_TRUE(masked("masked"));
  EXPECT_TRUE(masked("masked-runtime"));
  EXPECT_FALSE(masked("enabled"));
  EXPECT_FALSE(masked("static"));
}

TEST(MenuModel, PropertiesAsDbusmenuNamesThem) {
  const auto entries = menu_entries({"1.2.3", true});
  EXPECT_EQ(*menu_properties(entries, MENU_ROOT, {}),
            (std::vector<MenuProperty>{{"children-display", std::string("submenu")}}));
  EXPECT_EQ(*menu_properties(entries, entries.front().id, {}),
            (std::vector<MenuProperty>{{"label", std::string("Quorbel agent 1.2.3")},
                                       {"enabled", false}}));
  const auto separator =
      std::find_if(entries.begin(), entries.end(), [](const auto& e) { return e.separator; });
  // Stops the test here when no separator is found, since the end iterator must not be
  // dereferenced below.
  ASSERT_NE(separator, entries.end());
  EXPECT_EQ(*menu_properties(entries, separator->id, {}),
            (std::vector<MenuProperty>{{"type", std::string("separator")}}));
  // Only what was asked for; nothing for an entry that is not there.
  const int quit = entry_labelled(entries, "Quit").id;
  // "icon-name" is asked for, but this entry has none: it is left out of the answer, not sent
  // empty.
  EXPECT_EQ(*menu_properties(entries, quit, {"label", "icon-name"}),
            (std::vector<MenuProperty>{{"label", std::string("Quit")}}));
  EXPECT_FALSE(menu_properties(entries, 999, {}));
}

TEST(BusAddress, TheVariableElseTheRuntimeFoldersSocket) {
  // Makes the check for a socket a plain comparison with one path, so the result does not depend
  // on the machine. The path is captured by value because the lambda outlives the parameter.
  const auto socket_is = [](std::string where) {
    return [where](const std::string& path) { return path == where; };
  };
  // The variable wins even though the folder's socket is there too.
  EXPECT_EQ(session_bus_address("unix:path=/tmp/b", "/run/user/5", socket_is("/run/user/5/bus")),
            "unix:path=/tmp/b");
  // An empty variable counts as unset.
  EXPECT_EQ(session_bus_address("", "/run/user/5", socket_is("/run/user/5/bus")),
            "unix:path=/run/user/5/bus");
  // A slash at the folder's end is not doubled: the check must be asked for "/run/user/5/bus".
  EXPECT_EQ(session_bus_address(nullptr, "/run/user/5/", socket_is("/run/user/5/bus")),
            "unix:path=/run/user/5/bus");
  // The check gets the path as it is on disk; only the address is escaped. A bare comma would end
  // the value, as commas part the pairs of a D-Bus address.
  EXPECT_EQ(session_bus_address(nullptr, "/run/my user,1", socket_is("/run/my user,1/bus")),
            "unix:path=/run/my%20user%2C1/bus");
  EXPECT_EQ(session_bus_address(nullptr, "/run/user/5", socket_is("elsewhere")), std::nullopt);
  // The check would say yes here, so it is the relative folder itself that is refused.
  EXPECT_EQ(session_bus_address(nullptr, "relative", socket_is("relative/bus")), std::nullopt);
  // "/bus" is what joining a null folder taken as empty would give; the answer must still be no
  // address.
  EXPECT_EQ(session_bus_address(nullptr, nullptr, socket_is("/bus")), std::nullopt);
  EXPECT_EQ(address_value("a-z_A.Z/0*9\\"), "a-z_A.Z/0*9\\");
  // The percent sign is escaped as well, or a reader could not tell it from the start of an
  // escape.
  EXPECT_EQ(address_value("=;%"), "%3D%3B%25");
}

TEST(PageOpener, XdgOpenInASessionOfItsOwnWithTheDisplay) {
  EXPECT_TRUE(display_entry("DISPLAY=:0"));
  EXPECT_TRUE(display_entry("WAYLAND_DISPLAY=wayland-0"));
  EXPECT_TRUE(display_entry("XAUTHORITY=/run/user/5/gdm/Xauthority"));
  // The whole name up to "=" has to match; beginning with DISPLAY is not enough.
  EXPECT_FALSE(display_entry("DISPLAYS=1"));
  EXPECT_FALSE(display_entry("PATH=/tmp"));
  EXPECT_FALSE(display_entry("LD_PRELOAD=/tmp/x.so"));
  // Entries are filtered again while the line is built: PATH is handed in but does not reach env.
  EXPECT_EQ(open_page_line("http://127.0.0.1:8004/", {"DISPLAY=:1", "PATH=/evil"}, false),
            "exec env 'DISPLAY=:1' setsid --fork xdg-open 'http://127.0.0.1:8004/' </dev/null "
            ">/dev/null 2>&1");
  // A quote inside a quoted shell word closes it, adds an escaped quote and opens it again, so a'b
  // becomes 'a'\''b'. The flag puts systemd-run between setsid and xdg-open.
  EXPECT_EQ(open_page_line("http://127.0.0.1:8004/", {"WAYLAND_DISPLAY=a'b"}, true),
            "exec env 'WAYLAND_DISPLAY=a'\\''b' setsid --fork systemd-run --user --scope --quiet "
            "--collect -- xdg-open 'http://127.0.0.1:8004/' </dev/null >/dev/null 2>&1");
}

TEST(IconPixmaps, EachStateAt16_22And32PixelsWithSomethingDrawn) {
  for (const auto name : {READY_ICON, NO_DEVICE_ICON, ATTENTION_ICON}) {
    const auto& pixmaps = icon_pixmaps(name);
    ASSERT_EQ(pixmaps.size(), 3u) << name;
    const int sizes[] = {16, 22, 32};
    for (std::size_t i = 0; i < pixmaps.size(); ++i) {
      EXPECT_EQ(pixmaps[i].size, sizes[i]);
      // Four bytes a pixel: 1024, 1936 and 4096 bytes for the three sizes. A wrong length ends the
      // test before the loop below reads by it.
      ASSERT_EQ(pixmaps[i].argb.size(), static_cast<std::size_t>(sizes[i] * sizes[i] * 4));
      // Some pixels are opaque (alpha, the first byte of each, is 255), some clear.
      int opaque = 0;
      int clear = 0;
      for (std::size_t at = 0; at < pixmaps[i].argb.size(); at += 4) {
        // Where char is signed, the byte FF reads as -1 and would not equal 255 without the cast.
        const auto alpha = static_cast<unsigned char>(pixmaps[i].argb[at]);
        opaque += alpha == 255;
        clear += alpha == 0;
      }
      EXPECT_GT(opaque, 0) << name << " " << sizes[i];
      EXPECT_GT(clear, 0) << name << " " << sizes[i];
    }
  }
  // Compares the 16 pixel pixmaps only.
  EXPECT_NE(icon_pixmaps(READY_ICON)[0].argb, icon_pixmaps(ATTENTION_ICON)[0].argb);
  EXPECT_TRUE(icon_pixmaps("quorbel-agent-other").empty());
  EXPECT_EQ(from_base64("TWFu"), "Man");
  EXPECT_EQ(from_base64("TWE="), "Ma");
  // "!" is outside the base64 alphabet, and one such character empties the whole result.
  EXPECT_EQ(from_base64("T!=="), "");
}

}  // namespace
}  // namespace quorbel::desktop
