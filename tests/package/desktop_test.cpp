// The desktop's side of the package: the menu entry that opens the status
// page, and the icons in the hicolor theme (the application's own and the
// three states of a phone that the tray shows). The icons must read at 16
// pixels without colour, as a panel may draw them in one tone.
#include <algorithm>
#include <array>
#include <cstdlib>
#include <set>

#include "package_fixture.hpp"

namespace quorbel::testing {
namespace {

const fs::path DATA_DIR = QUORBEL_DATA_DIR;
const fs::path INSTALLED_ICONS = "/usr/share/icons/hicolor/scalable/apps";
const fs::path SOURCE_ICONS = "icons/hicolor/scalable/apps";
const fs::path INSTALLED_ENTRY = "/usr/share/applications/quorbel-agent.desktop";
const std::string STATUS_PAGE = "http://127.0.0.1:8004/";

const std::string APP_ICON = "quorbel-agent";
const std::array<std::string, 3> STATE_ICONS = {"quorbel-agent-ready", "quorbel-agent-no-device",
                                                "quorbel-agent-attention"};
const std::array<std::string, 4> ALL_ICONS = {APP_ICON, STATE_ICONS[0], STATE_ICONS[1],
                                              STATE_ICONS[2]};

// The keys of the [Desktop Entry] group, each with its value.
std::map<std::string, std::string> desktop_entry(const std::string& text) {
  std::map<std::string, std::string> keys;
  bool in_group = false;
  for (const auto& line : lines_of(text)) {
    if (line.starts_with("[")) {
      in_group = line == "[Desktop Entry]";
    } else if (in_group && !line.starts_with("#")) {
      const auto equals = line.find('=');
      if (equals != std::string::npos) keys[line.substr(0, equals)] = line.substr(equals + 1);
    }
  }
  return keys;
}

std::vector<std::string> split(const std::string& text, char separator) {
  std::vector<std::string> items;
  std::istringstream stream(text);
  for (std::string item; std::getline(stream, item, separator);) {
    if (!item.empty()) items.push_back(item);
  }
  return items;
}

// A 16x16 rendering, one grey level a pixel (0 black, 255 white), over white.
struct Rendering {
  std::array<int, 256> grey{};
  int most_colour = 0;  // the largest spread between a pixel's red, green and blue
};

constexpr int DARK = 128;

int dark_pixels(const Rendering& r) {
  int count = 0;
  for (int level : r.grey) count += level < DARK;
  return count;
}

// Pixels where one rendering is dark and the other light.
int differing_pixels(const Rendering& a, const Rendering& b) {
  int count = 0;
  for (std::size_t i = 0; i < a.grey.size(); ++i) {
    count += (a.grey[i] < DARK) != (b.grey[i] < DARK);
  }
  return count;
}

TEST_F(Package, ShipsTheIconsAndTheDesktopEntryAsInTheSource) {
  const fs::path root = unpack();
  for (const auto& icon : ALL_ICONS) {
    const fs::path installed = below(root, INSTALLED_ICONS / (icon + ".svg"));
    ASSERT_TRUE(fs::exists(installed)) << installed;
    EXPECT_EQ(read_file(installed), read_file(DATA_DIR / SOURCE_ICONS / (icon + ".svg"))) << icon;
  }
  const fs::path entry = below(root, INSTALLED_ENTRY);
  ASSERT_TRUE(fs::exists(entry)) << entry;
  EXPECT_EQ(read_file(entry), read_file(DATA_DIR / "quorbel-agent.desktop"));
}

// desktop-file-validate takes the entry without a word; it is the
// application's menu item, with the package's own icon, and opens the
// status page in the browser.
TEST_F(Package, DesktopEntryIsValidAndOpensTheStatusPage) {
  const fs::path root = unpack();
  const fs::path entry = below(root, INSTALLED_ENTRY);
  const CommandResult validate = run_command({"desktop-file-validate", entry.string()}, 60s);
  EXPECT_TRUE(validate.ok()) << validate.status << validate.out << validate.err;
  EXPECT_EQ(validate.out + validate.err, "");

  auto keys = desktop_entry(read_file(entry));
  EXPECT_EQ(keys["Type"], "Application");
  EXPECT_EQ(keys["Name"], "Quorbel agent");
  EXPECT_EQ(keys["Terminal"], "false");
  const auto categories = split(keys["Categories"], ';');
  EXPECT_EQ(std::set<std::string>(categories.begin(), categories.end()).count("Development"), 1u)
      << keys["Categories"];
  // It tells what the page is for: whether a phone is ready.
  const std::string& comment = keys["Comment"];
  for (const std::string word : {"phone", "ready", "Quorbel"}) {
    EXPECT_NE(comment.find(word), std::string::npos) << word << " missing from: " << comment;
  }

  EXPECT_EQ(keys["Icon"], APP_ICON);
  EXPECT_TRUE(fs::exists(below(root, INSTALLED_ICONS / (keys["Icon"] + ".svg"))))
      << "Icon=" << keys["Icon"] << " is not an icon the package ships";

  const std::vector<std::string> expected_exec = {"xdg-open", STATUS_PAGE};
  EXPECT_EQ(split(keys["Exec"], ' '), expected_exec) << "Exec=" << keys["Exec"];
}

// Small drawings of their own: a 16x16 canvas, no text, no bitmap, nothing
// they load from elsewhere, no colour taken from the theme.
TEST_F(Package, IconsAreSelfContainedDrawings) {
  for (const auto& icon : ALL_ICONS) {
    const std::string svg = read_file(DATA_DIR / SOURCE_ICONS / (icon + ".svg"));
    EXPECT_NE(svg.find("viewBox=\"0 0 16 16\""), std::string::npos) << icon;
    for (const std::string word :
         {"<text", "<image", "href", "url(", "@import", "currentColor", "data:", "<script"}) {
      EXPECT_EQ(svg.find(word), std::string::npos) << icon << " has " << word;
    }
  }
}

// rsvg-convert renders each installed icon at 16x16; ImageMagick puts the
// PNG on white and hands over its raw pixels. Each draws a shape (dark
// pixels, but not a filled square) in tones of grey, and each one's shape
// differs from every other's, so that the states are told apart in one tone.
TEST_F(Package, IconsRenderAt16PixelsInGreyAndTheirShapesDiffer) {
  const fs::path root = unpack();
  std::map<std::string, Rendering> renderings;
  for (const auto& icon : ALL_ICONS) {
    const fs::path svg = below(root, INSTALLED_ICONS / (icon + ".svg"));
    const fs::path png = scratch.scratch() / (icon + ".png");
    const CommandResult render = run_command(
        {"rsvg-convert", "-w", "16", "-h", "16", "-f", "png", "-o", png.string(), svg.string()},
        60s);
    ASSERT_TRUE(render.ok()) << icon << ": " << render.status << render.err;
    EXPECT_EQ(render.err, "") << icon;

    const CommandResult pixels = run_command({"convert", png.string(), "-background", "white",
                                              "-alpha", "remove", "-depth", "8", "rgb:-"},
                                             60s);
    ASSERT_TRUE(pixels.ok()) << icon << ": " << pixels.status << pixels.err;
    ASSERT_EQ(pixels.out.size(), 3u * 256) << icon << " is not 16x16";
    Rendering r;
    for (std::size_t i = 0; i < r.grey.size(); ++i) {
      const int red = static_cast<unsigned char>(pixels.out[3 * i]);
      const int green = static_cast<unsigned char>(pixels.out[3 * i + 1]);
      const int blue = static_cast<unsigned char>(pixels.out[3 * i + 2]);
      r.grey[i] = (red + green + blue) / 3;
      r.most_colour =
          std::max(r.most_colour, std::max({red, green, blue}) - std::min({red, green, blue}));
    }
    // A dark grey such as #2e3436 is near enough to neutral; a colour is not.
    EXPECT_LE(r.most_colour, 16) << icon << " is drawn in colour";
    const int dark = dark_pixels(r);
    EXPECT_GE(dark, 24) << icon << " draws next to nothing";
    EXPECT_LE(dark, 256 * 3 / 4) << icon << " is a filled square";
    renderings[icon] = r;
  }
  for (std::size_t a = 0; a < ALL_ICONS.size(); ++a) {
    for (std::size_t b = a + 1; b < ALL_ICONS.size(); ++b) {
      EXPECT_GE(differing_pixels(renderings[ALL_ICONS[a]], renderings[ALL_ICONS[b]]), 6)
          << ALL_ICONS[a] << " and " << ALL_ICONS[b] << " look alike at 16 pixels";
    }
  }
}

}  // namespace
}  // namespace quorbel::testing
