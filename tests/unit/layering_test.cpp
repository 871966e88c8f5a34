// The floors of the source, one folder each: src/main.cpp on the tooling's
// floors on the service's floors on config/. A file includes headers of its
// own folder, config.hpp, and the folders that its folder's row of the table
// below names, each for a reason; nothing else of the project. The table
// itself goes one way: a row names only folders of rows above it, the
// service's rows name no folder of the tooling, and no tooling row names the
// HTTP frame. The libraries (CMakeLists.txt) link the same way, but a
// library's headers compile wherever its include path reaches; this test is
// what holds the includes.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <optional>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

struct Use {
  std::string folder;
  std::string why;
};

struct Floor {
  std::string folder;  // relative to src/; "" is src/ itself (main.cpp)
  std::vector<Use> may_include;
};

// From the bottom up.
const std::vector<Floor> FLOORS = {
    {"service/base", {}},
    {"service/sockets",
     {{"service/base", "accounts' names and the console for the port holder's words"}}},
    {"service/http",
     {{"service/base", "the endpoint table, replies, the page's reply forms, console, threads"},
      {"service/sockets", "the owner check's look-up, the socket handed over, the port's holder"}}},
    {"service/agent",
     {{"service/base", "banner, console, locations, limits, the commands' environment"},
      {"service/sockets", "the service manager's socket and readiness"},
      {"service/http", "the frame it starts and stops"}}},
    {"tooling/commands",
     {{"service/base", "locations of the tools, the commands' environment, console, threads"}}},
    {"tooling/adb",
     {{"service/base", "accounts' names"},
      {"service/sockets", "who owns the adb server's socket, who holds its port"},
      {"tooling/commands", "descriptors and bounded reads of the server's answers"}}},
    {"tooling/status",
     {{"service/base", "the banner, accounts, version and locations the page shows"},
      {"tooling/commands", "the command lines it runs and their runner"},
      {"tooling/adb", "the device list, the adb server and whose it is"}}},
    {"tooling/status_page",
     {{"service/base", "the page's reply forms, JSON, text"},
      {"tooling/status", "the facts it shows"}}},
    {"tooling/watch",
     {{"service/base", "accounts' names for the server's words, the status page's address"},
      {"tooling/commands", "descriptors"},
      {"tooling/adb", "the adb server's version, account and framing, the device records"},
      {"tooling/status", "the USB bus, what it makes of each device, the adb server's words"},
      {"tooling/status_page", "the page's words for USB devices and device states"}}},
    {"tooling/endpoints",
     {{"service/base", "the endpoint type, replies, /ping/, console"},
      {"tooling/commands", "the command lines and the runner of its handlers"},
      {"tooling/adb", "the device list, the adb server's account for killadb"},
      {"tooling/status_page", "the status page's endpoints in the table"},
      {"tooling/watch", "telling the device watch that the page asked for a device"}}},
    {"tooling/desktop",
     {{"service/base", "libsystemd's loader, console, threads, the version, the page's address"},
      {"tooling/commands", "the runner and command lines of the opener and of adb version"},
      {"tooling/adb", "adb's server port and the version of the tools folder's adb"},
      {"tooling/status", "where the USB bus is, for the watch"},
      {"tooling/watch", "the device watch it shows and what it says"}}},
    {"",
     {{"service/agent", "the agent's start-up"},
      {"tooling/commands", "the runner that start-up hands the stops to"},
      {"tooling/endpoints", "the endpoint table and the emulator's stop"},
      {"tooling/desktop", "the desktop's start and end, hooked into start-up"}}},
};

const Floor* floor_of(const std::string& folder) {
  for (const auto& floor : FLOORS) {
    if (floor.folder == folder) return &floor;
  }
  return nullptr;
}

// The project header a line includes ("service/base/reply.hpp"), in quotes
// or angle brackets, or none for a line that includes nothing of the
// project. A relative path ("../x.hpp") counts as the project's.
std::optional<std::string> project_include(const std::string& line) {
  static const std::regex include(R"(^\s*#\s*include\s*[<"]([^>"]+)[>"])");
  std::smatch found;
  if (!std::regex_search(line, found, include)) return std::nullopt;
  const std::string header = found[1].str();
  const bool ours = header == "config.hpp" || header.starts_with("service/") ||
                    header.starts_with("tooling/") || header.starts_with("../") ||
                    header.starts_with("./");
  if (!ours) return std::nullopt;
  return header;
}

// Whether a file of `folder` may include `header`.
bool may_include(const std::string& folder, const std::string& header) {
  if (header == "config.hpp") return true;
  if (header.starts_with("../") || header.starts_with("./")) return false;
  const std::string header_folder = std::filesystem::path(header).parent_path().string();
  if (header_folder == folder) return true;
  const Floor* floor = floor_of(folder);
  if (floor == nullptr) return false;
  return std::any_of(floor->may_include.begin(), floor->may_include.end(),
                     [&](const Use& use) { return use.folder == header_folder; });
}

std::vector<std::string> project_includes(const std::string& text) {
  std::vector<std::string> found;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    if (auto header = project_include(line)) found.push_back(*header);
  }
  return found;
}

struct SourceFile {
  std::string folder;  // relative to src/
  std::filesystem::path path;
  std::string text;
};

std::vector<SourceFile> source_files() {
  const std::filesystem::path src = QUORBEL_SOURCE_DIR "/src";
  std::vector<SourceFile> files;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(src)) {
    if (!entry.is_regular_file()) continue;
    std::ifstream in(entry.path());
    std::stringstream text;
    text << in.rdbuf();
    const auto path = std::filesystem::relative(entry.path(), src);
    files.push_back({path.parent_path().string(), path, text.str()});
  }
  return files;
}

TEST(Layering, IncludesAreJudgedByTheirFolder) {
  const struct {
    const char* folder;
    const char* line;
    bool may;
  } cases[] = {
      {"tooling/status", "#include \"tooling/adb/device_list.hpp\"", true},
      {"tooling/status", "#include \"tooling/status/usb_bus.hpp\"", true},
      {"tooling/status", "  #  include <tooling/endpoints/devices.hpp>", false},
      {"tooling/status_page", "#include \"service/http/local_only.hpp\"", false},
      {"tooling/endpoints", "#include \"service/http/request_handling.hpp\"", false},
      {"service/http", "#include \"service/sockets/socket_owner.hpp\"", true},
      {"service/http", "#include \"service/agent/startup.hpp\"", false},
      {"service/sockets", "#include \"service/http/session.hpp\"", false},
      {"service/base", "#include \"config.hpp\"", true},
      {"service/base", "#include \"service/sockets/tcp_table.hpp\"", false},
      {"service/agent", "#include \"tooling/commands/runner.hpp\"", false},
      {"service/http", "#include \"../../tooling/status_page/status_page.hpp\"", false},
      {"service/http", "#include \"./session.hpp\"", false},
      {"", "#include \"service/agent/startup.hpp\"", true},
      {"", "#include \"service/http/server.hpp\"", false},
      {"a/folder/not/in/the/table", "#include \"service/base/reply.hpp\"", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.folder) + ": " + c.line);
    const auto header = project_include(c.line);
    ASSERT_TRUE(header);
    EXPECT_EQ(may_include(c.folder, *header), c.may);
  }
  // Lines that include nothing of the project.
  for (const char* line : {"#include <boost/asio/post.hpp>", "#include <sys/socket.h>",
                           "// the runner (\"tooling/commands/runner.hpp\") ends commands"}) {
    EXPECT_FALSE(project_include(line)) << line;
  }
}

TEST(Layering, TheTableGoesOneWay) {
  std::set<std::string> below;
  for (const auto& floor : FLOORS) {
    SCOPED_TRACE(floor.folder);
    for (const auto& use : floor.may_include) {
      EXPECT_TRUE(below.count(use.folder)) << use.folder << " is not a floor below";
      EXPECT_FALSE(use.why.empty());
      EXPECT_FALSE(floor.folder.starts_with("service/") && use.folder.starts_with("tooling/"))
          << "the service stands on nothing of the tooling";
      EXPECT_FALSE(floor.folder.starts_with("tooling/") && use.folder == "service/http")
          << "the tooling reaches the frame only through the endpoint table";
    }
    below.insert(floor.folder);
  }
}

TEST(Layering, EveryFolderIsAFloorOfTheTable) {
  const auto files = source_files();
  std::set<std::string> folders;
  for (const auto& file : files) folders.insert(file.folder);
  for (const auto& folder : folders) {
    EXPECT_TRUE(floor_of(folder)) << "src/" << folder << " is in no row of the table";
  }
  for (const auto& floor : FLOORS) {
    EXPECT_TRUE(folders.count(floor.folder)) << "no source file in src/" << floor.folder;
  }
  // Source files stand in the floors' folders only, never in src/service/
  // or src/tooling/ themselves.
  EXPECT_FALSE(folders.count("service"));
  EXPECT_FALSE(folders.count("tooling"));
}

TEST(Layering, EachFileIncludesOnlyItsFloorAndTheFloorsItNames) {
  const auto files = source_files();
  ASSERT_FALSE(files.empty());
  for (const auto& file : files) {
    for (const auto& header : project_includes(file.text)) {
      EXPECT_TRUE(may_include(file.folder, header))
          << file.path << " includes " << header << ", which its floor does not stand on";
    }
  }
}

}  // namespace
