// The floors of the source: src/main.cpp on src/tooling/ on src/service/ on
// config/. Nothing in src/service/ may include a header of src/tooling/, and
// the HTTP frame in src/service/http/ includes, of the rest of the source,
// only config.hpp and the few service headers named below. Separate
// libraries alone would let such an include compile.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace {

// What the frame may use of the service around it.
const std::vector<std::string> FRAME_MAY_INCLUDE = {
    "config.hpp",                   // the agent's constants
    "service/endpoint.hpp",         // the endpoint table it serves
    "service/reply.hpp",            // the replies handlers give
    "service/locations.hpp",        // the tool paths handed to handlers
    "service/resource_limits.hpp",  // the open-file limit that bounds connections
    "service/service_manager.hpp",  // the listening socket the service manager hands over
    "service/small_thread.hpp",     // the command workers' threads
    "service/console.hpp",          // the lines it says on standard error
    "service/accounts.hpp",         // account names in its words
    "service/port_holder.hpp",      // who holds the port when it cannot listen
    "service/tcp_table.hpp",        // /proc/net/tcp rows for the owner check
    "service/socket_owner.hpp",     // the owner check's look-up by a connection's ends
    "service/peer_facts.hpp",       // a connection's ends, and the sockets that may be its client
};

// The project header a line includes ("service/reply.hpp"), in quotes or
// angle brackets, or none for a line that includes nothing of the project.
std::optional<std::string> project_include(const std::string& line) {
  static const std::regex include(R"(^\s*#\s*include\s*[<"]([^>"]+)[>"])");
  std::smatch found;
  if (!std::regex_search(line, found, include)) return std::nullopt;
  const std::string header = found[1].str();
  const bool ours = header == "config.hpp" || header.starts_with("service/") ||
                    header.starts_with("tooling/") || header.starts_with("../");
  if (!ours) return std::nullopt;
  return header;
}

std::vector<std::string> project_includes(const std::string& text) {
  std::vector<std::string> found;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    if (auto header = project_include(line)) found.push_back(*header);
  }
  return found;
}

bool is_tooling(const std::string& header) {
  return header.starts_with("tooling/") || header.find("/tooling/") != std::string::npos;
}

// Whether a file of src/service/http/ may include `header`.
bool frame_may_include(const std::string& header) {
  if (header.starts_with("service/http/")) return true;
  return std::find(FRAME_MAY_INCLUDE.begin(), FRAME_MAY_INCLUDE.end(), header) !=
         FRAME_MAY_INCLUDE.end();
}

struct SourceFile {
  std::filesystem::path path;  // relative to src/
  std::string text;
};

std::vector<SourceFile> files_under(const std::filesystem::path& folder) {
  std::vector<SourceFile> files;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
    if (!entry.is_regular_file()) continue;
    std::ifstream in(entry.path());
    std::stringstream text;
    text << in.rdbuf();
    files.push_back(
        {std::filesystem::relative(entry.path(), QUORBEL_SOURCE_DIR "/src"), text.str()});
  }
  return files;
}

TEST(Layering, IncludesAreRecognised) {
  const struct {
    const char* line;
    std::optional<std::string> header;
    bool tooling;
    bool frame_may;
  } cases[] = {
      {"#include \"tooling/runner.hpp\"", "tooling/runner.hpp", true, false},
      {"  #  include <tooling/devices.hpp>", "tooling/devices.hpp", true, false},
      {"#include \"../tooling/status_page.hpp\"", "../tooling/status_page.hpp", true, false},
      {"#include \"service/reply.hpp\"", "service/reply.hpp", false, true},
      {"#include \"service/http/session.hpp\"", "service/http/session.hpp", false, true},
      {"#include \"config.hpp\"", "config.hpp", false, true},
      {"#include \"service/banner.hpp\"", "service/banner.hpp", false, false},
      {"#include \"service/tooling_free.hpp\"", "service/tooling_free.hpp", false, false},
      {"#include <boost/asio/post.hpp>", std::nullopt, false, false},
      {"// the runner (\"tooling/runner.hpp\") ends commands", std::nullopt, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    const auto header = project_include(c.line);
    ASSERT_EQ(header, c.header);
    if (!header) continue;
    EXPECT_EQ(is_tooling(*header), c.tooling);
    EXPECT_EQ(frame_may_include(*header), c.frame_may);
  }
}

TEST(Layering, ServiceIncludesNothingOfTooling) {
  const auto files = files_under(QUORBEL_SOURCE_DIR "/src/service");
  ASSERT_FALSE(files.empty());
  bool saw_frame = false;
  for (const auto& file : files) {
    saw_frame = saw_frame || file.path.parent_path() == "service/http";
    for (const auto& header : project_includes(file.text)) {
      if (is_tooling(header)) ADD_FAILURE() << file.path << " includes the tooling: " << header;
    }
  }
  EXPECT_TRUE(saw_frame) << "the walk did not reach src/service/http/";
}

TEST(Layering, FrameIncludesOnlyItsNamedServiceHeaders) {
  const auto files = files_under(QUORBEL_SOURCE_DIR "/src/service/http");
  ASSERT_FALSE(files.empty());
  for (const auto& file : files) {
    for (const auto& header : project_includes(file.text)) {
      if (!frame_may_include(header)) {
        ADD_FAILURE() << file.path << " includes " << header
                      << ", which the frame does not stand on";
      }
    }
  }
}

}  // namespace
