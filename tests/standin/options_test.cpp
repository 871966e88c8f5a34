// The stand-in's command line.
#include "options.hpp"

#include <gtest/gtest.h>

namespace quorbel::standin {
namespace {

using namespace std::chrono_literals;

// Pins the defaults, and also which source wins for the adb server port: the option, then the
// environment variable, then 5037.
TEST(Options, DefaultsAreThoseOfAFirstEmulator) {
  const Options options = parse_options({}, nullptr);
  EXPECT_EQ(options.console_port, 5554);
  EXPECT_EQ(options.adb_server_port, 5037);
  EXPECT_TRUE(options.announce);
  EXPECT_FALSE(options.log);
  EXPECT_EQ(options.boot_delay, 0ms);
  EXPECT_TRUE(options.exit_rules.empty());
  EXPECT_TRUE(options.port_map.empty());
  EXPECT_FALSE(options.unauthorized);
  // An empty variable must behave like a null one and not be parsed as a number, which would
  // throw.
  EXPECT_EQ(parse_options({}, "").adb_server_port, 5037);
  EXPECT_EQ(parse_options({}, "15037").adb_server_port, 15037);
  EXPECT_EQ(parse_options({"--adb-server-port", "6000"}, "15037").adb_server_port, 6000);
}

// Passes the options in a single run, so one that took too many or too few arguments would upset
// those after it. --adb-server-port is left to the test above.
TEST(Options, ReadsEveryOption) {
  const Options options = parse_options({"--console-port",
                                         "5556",
                                         "--no-announce",
                                         "--log",
                                         "cmds.log",
                                         "--boot-delay",
                                         "1500",
                                         "--exit",
                                         "1:am start *",
                                         "--exit",
                                         "255:a:b",
                                         "--map",
                                         "8001:9000",
                                         "--map",
                                         "80:8080",
                                         "--avd",
                                         "Pixel",
                                         "--package",
                                         "org.quorbel.companion:2.65",
                                         "--package",
                                         "org.other:1:beta",
                                         "--unauthorized"},
                                        nullptr);
  EXPECT_EQ(options.console_port, 5556);
  EXPECT_FALSE(options.announce);
  EXPECT_EQ(options.log, "cmds.log");
  EXPECT_EQ(options.boot_delay, 1500ms);
  // The vector compares in order, so this also checks that rules stay in the order given.
  // "255:a:b" shows that only the first colon splits.
  EXPECT_EQ(options.exit_rules, (std::vector<ExitRule>{{"am start *", 1}, {"a:b", 255}}));
  EXPECT_EQ(options.port_map, (std::map<uint16_t, uint16_t>{{8001, 9000}, {80, 8080}}));
  EXPECT_EQ(options.avd, "Pixel");
  // The version "1:beta" keeps its own colon, as the pattern above does.
  EXPECT_EQ(options.packages, (std::map<std::string, std::string>{{"org.quorbel.companion", "2.65"},
                                                                  {"org.other", "1:beta"}}));
  EXPECT_TRUE(options.unauthorized);
  // The field starts out as 5554, so auto has to clear it, not just leave it alone.
  EXPECT_EQ(parse_options({"--console-port", "auto"}, nullptr).console_port, std::nullopt);
}

// The rows fail in different ways: a missing value, a number out of range or with a stray letter,
// a missing colon, an empty half, or an unknown name. Each must end in UsageError; another
// exception type fails the test.
TEST(Options, RefusesWhatItCannotUse) {
  // 65535 is a valid port but its successor is not, and 256 is one above the highest exit status.
  // "8001:" has its colon but an empty local port, and "-avd" lacks a dash, so it matches no
  // option.
  const std::vector<std::vector<std::string_view>> cases = {
      {"--console-port"},      {"--console-port", "65535"},  // no room for the transport port
      {"--console-port", "0"}, {"--console-port", "55x"},   {"--adb-server-port", "70000"},
      {"--boot-delay", "-1"},  {"--exit", "am start"},      {"--exit", "256:x"},
      {"--map", "8001"},       {"--map", "8001:"},          {"--verbose"},
      {"-avd", "x"},
  };
  for (const auto& args : cases) {
    std::string text;
    // Joins the arguments so that a failure shows which row it came from.
    for (const auto arg : args) text += std::string(arg) + " ";
    EXPECT_THROW(parse_options(args, nullptr), UsageError) << text;
  }
  // Shows that the variable is checked even with no arguments at all.
  EXPECT_THROW(parse_options({}, "port"), UsageError) << "a bad ANDROID_ADB_SERVER_PORT";
}

}  // namespace
}  // namespace quorbel::standin
