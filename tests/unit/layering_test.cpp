// The service (start-up, the endpoint frame, the console) stands below the
// device tooling: nothing in src/service/ may include a header of
// src/tooling/. Separate libraries alone would let such an include compile.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace {

// The include lines of `text` that name a header of the tooling folder.
std::vector<std::string> tooling_includes(const std::string& text) {
  static const std::regex include(R"(^\s*#\s*include\s*[<"](\.\./)*tooling/)");
  std::vector<std::string> found;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    if (std::regex_search(line, include)) found.push_back(line);
  }
  return found;
}

TEST(Layering, IncludeOfToolingIsRecognised) {
  const struct {
    const char* text;
    bool tooling;
  } cases[] = {
      {"#include \"tooling/runner.hpp\"\n", true},
      {"  #  include <tooling/devices.hpp>\n", true},
      {"#include \"../tooling/status_page.hpp\"\n", true},
      {"#include \"service/reply.hpp\"\n", false},
      {"// the runner (tooling/runner.hpp) ends commands\n", false},
      {"#include \"service/tooling_free.hpp\"\n", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(!tooling_includes(c.text).empty(), c.tooling) << "text: " << c.text;
  }
}

TEST(Layering, ServiceIncludesNothingOfTooling) {
  const std::filesystem::path service = QUORBEL_SOURCE_DIR "/src/service";
  int files = 0;
  for (const auto& entry : std::filesystem::directory_iterator(service)) {
    std::ifstream in(entry.path());
    ASSERT_TRUE(in) << "cannot read " << entry.path();
    std::stringstream text;
    text << in.rdbuf();
    ++files;
    for (const auto& line : tooling_includes(text.str())) {
      ADD_FAILURE() << entry.path().filename().string() << " includes the tooling: " << line;
    }
  }
  EXPECT_GT(files, 0) << "no files in " << service;
}

}  // namespace
