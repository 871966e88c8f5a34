// The emulator scripts, each run with the agent's own command line for it
// (/bin/sh -c "exec '<tools folder>/<script>'") from a temporary tools folder
// whose path holds blanks.
// The tools folder's adb is a fake, and so is the emulator on PATH (or in an
// SDK folder): small sh scripts of tests/scripts/fixtures, installed into each
// test's folder, that keep the emulators' state in files of a state folder:
//   devices/SERIAL  one file per device that adb lists, holding its state
//   pids/SERIAL     the pid of the fake emulator process behind that serial
//   dying/SERIAL    how many more listings an emulator told to stop still shows
//   polls-SERIAL    how often getprop sys.boot_completed was asked
//   boot-after      the poll at which getprop starts to answer 1
//   avds            what `emulator -list-avds` prints
//   events          one line per call of either fake, in order
// A started fake emulator becomes `sleep 120`, so that it runs like an
// emulator and its descriptors and session can be looked at from outside.

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <ostream>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "command.hpp"
#include "files.hpp"
#include "service/base/locations.hpp"
#include "tooling/commands/commands.hpp"
#include "tooling/commands/shell_quote.hpp"

namespace fs = std::filesystem;

namespace {

using quorbel::shell_quote;
using quorbel::testing::read_file;
using quorbel::testing::write_file;
using quorbel::testing::write_program;

constexpr auto kRunLimit = std::chrono::seconds(60);
// QUORBEL_KILL_TIMEOUT where an emulator does not go when told.
constexpr int kKillTimeoutSeconds = 2;

// Devices that adb lists, each as its serial and its state.
using Listed = std::vector<std::pair<std::string, std::string>>;

// What a script finds when it runs, besides an emulator on PATH.
struct Scene {
  Listed listed;         // devices adb lists
  bool started = false;  // emulator-5554, started through run-emulator
  bool stuck = false;    // emu kill stops nothing
};

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// The command line the agent hands to the shell for SCRIPT of TOOLS.
std::string agent_command_line(const fs::path& tools, const std::string& script) {
  const quorbel::ToolPaths paths = quorbel::tool_paths(tools.string());
  if (script == "run-emulator") return quorbel::commands::run_emulator(paths);
  if (script == "run-emulator --check") return quorbel::commands::check_emulator(paths);
  if (script == "reset-emulator") return quorbel::commands::reset_emulator(paths);
  if (script == "kill-emulator") return quorbel::commands::kill_emulator(paths);
  throw std::invalid_argument("the agent runs no script named " + script);
}

// Alive and not a zombie.
bool alive(pid_t pid) {
  const std::string stat = read_file("/proc/" + std::to_string(pid) + "/stat");
  const auto paren = stat.rfind(')');
  if (paren == std::string::npos || paren + 2 >= stat.size()) return false;
  const char state = stat[paren + 2];
  return state != 'Z' && state != 'X';
}

bool is_fake_emulator(pid_t pid) {
  using namespace std::string_literals;
  return read_file("/proc/" + std::to_string(pid) + "/cmdline") == "sleep\0"s + "120\0"s;
}

struct Outcome {
  int status = -1;  // exit status, or the negative signal number; -1 also when it
                    // did not end within kRunLimit
  std::string out;
  std::string err;
  double seconds = 0;
};

// Where a fake emulator is placed, or what an SDK variable names.
enum class Sdk { kUnset, kEmpty, kWithEmulator };

class EmulatorScripts : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* tmp = std::getenv("TMPDIR");
    std::string base = (tmp != nullptr && *tmp != '\0') ? tmp : "/tmp";
    std::string pattern = base + "/quorbel scripts.XXXXXX";
    ASSERT_NE(mkdtemp(pattern.data()), nullptr) << "mkdtemp: " << errno;
    root_ = pattern;
    tools_ = root_ / "tools folder";
    state_ = root_ / "state";
    bin_ = root_ / "path bin";
    home_ = root_ / "home";
    for (const auto& dir : {tools_ / "from-Android-SDK" / "platform-tools", state_ / "devices",
                            state_ / "pids", state_ / "dying", bin_, home_}) {
      fs::create_directories(dir);
    }
    for (const char* script : {"run-emulator", "reset-emulator", "kill-emulator"}) {
      const fs::path copy = tools_ / script;
      fs::copy_file(fs::path(QUORBEL_SCRIPTS_DIR) / script, copy);
      fs::permissions(copy, fs::perms::owner_all);
    }
    install_fake("adb", tools_ / "from-Android-SDK" / "platform-tools" / "adb");
    // An adb on PATH, ahead of any real one, to catch a script that does not
    // use the tools folder's adb; no adb server is started.
    install_fake("adb-on-path", bin_ / "adb");
    write_file(state_ / "boot-after", "1\n");
    write_file(state_ / "avds", "Pixel_7\nSmall_Phone\n");
    write_file(root_ / "probe", "a descriptor the emulator must not hold\n");
    env_ = {{"PATH", bin_.string() + ":/usr/bin:/bin"},
            {"HOME", home_.string()},
            {"TMPDIR", root_.string()},
            {"LC_ALL", "C"},
            {"QUORBEL_POLL_SECONDS", "0.1"}};
  }

  void TearDown() override {
    for (const auto& line : events()) EXPECT_FALSE(line.starts_with("adb from PATH")) << line;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(state_ / "pids", error)) {
      const std::string text = read_file(entry.path());
      if (text.empty()) continue;
      const pid_t pid = std::stoi(text);
      if (alive(pid) && is_fake_emulator(pid)) kill(pid, SIGKILL);
    }
    fs::remove_all(root_, error);
  }

  // Installs the fake FIXTURE of tests/scripts/fixtures at PATH, executable,
  // with the state folder written into its line state=@STATE@ and NAME into
  // name=@NAME@, each quoted for sh.
  void install_fake(const std::string& fixture, const fs::path& path,
                    const std::string& name = "") const {
    const fs::path source = fs::path(QUORBEL_SCRIPT_FIXTURES) / fixture;
    std::string text = read_file(source);
    if (text.empty()) throw std::runtime_error("cannot read " + source.string());
    for (const auto& [mark, value] :
         {std::pair<std::string, std::string>{"@STATE@", shell_quote(state_.string())},
          {"@NAME@", shell_quote(name)}}) {
      for (auto at = text.find(mark); at != std::string::npos; at = text.find(mark, at)) {
        text.replace(at, mark.size(), value);
        at += value.size();
      }
    }
    write_program(path, text);
  }

  // Puts a fake emulator at FOLDER/emulator, naming itself NAME in the events.
  void place_emulator(const fs::path& folder, const std::string& name) {
    fs::create_directories(folder);
    install_fake("emulator", folder / "emulator", name);
  }

  // Sets VARIABLE to an SDK folder as SDK says.
  void sdk_variable(const std::string& variable, Sdk sdk) {
    if (sdk == Sdk::kUnset) return;
    const fs::path folder = root_ / ("sdk " + variable);
    fs::create_directories(folder / "emulator");
    if (sdk == Sdk::kWithEmulator) place_emulator(folder / "emulator", variable);
    env_[variable] = folder.string();
  }

  void add_device(const std::string& serial, const std::string& state) {
    write_file(state_ / "devices" / serial, state + "\n");
  }

  void flag(const std::string& name) { write_file(state_ / name, ""); }

  // Runs SCRIPT of the tools folder as the agent does, with env_ as the whole
  // environment, the probe file as stdin and on descriptors 3 and 9, and
  // stdout and stderr to files. What it leaves in its process group is killed
  // when it ends: an emulator runs on only when it left that group.
  Outcome run(const std::string& script) {
    quorbel::testing::StartOptions options;
    for (const auto& [name, value] : env_) options.env.push_back(name + "=" + value);
    options.inherit_env = false;
    options.input = root_ / "probe";
    options.input_also_on = {3, 9};
    const auto began = std::chrono::steady_clock::now();
    const quorbel::testing::CommandResult ran = quorbel::testing::run_command(
        {"/bin/sh", "-c", agent_command_line(tools_, script)}, kRunLimit, options);
    Outcome result;
    result.seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
    if (ran.finished) {
      result.status = ran.status;
    } else {
      ADD_FAILURE() << script << " did not end within " << kRunLimit.count() << " s";
    }
    result.out = ran.out;
    result.err = ran.err;
    return result;
  }

  std::vector<std::string> events() const { return lines_of(read_file(state_ / "events")); }

  // The emulator starts, as "NAME: ARGUMENTS", in order.
  std::vector<std::string> starts() const {
    std::vector<std::string> found;
    for (const auto& line : events()) {
      if (line.starts_with("emulator ") && !line.ends_with(": -list-avds")) {
        found.push_back(line.substr(std::string("emulator ").size()));
      }
    }
    return found;
  }

  // The serial of each getprop sys.boot_completed sent through the fake adb, in order.
  std::vector<std::string> boot_questions() const {
    const std::string before = "adb -s ";
    const std::string after = " shell getprop sys.boot_completed";
    std::vector<std::string> serials;
    for (const auto& line : events()) {
      if (line.starts_with(before) && line.ends_with(after)) {
        serials.push_back(line.substr(before.size(), line.size() - before.size() - after.size()));
      }
    }
    return serials;
  }

  // The index of the first event equal to LINE, or -1.
  long event_index(const std::string& line) const {
    const auto all = events();
    const auto it = std::find(all.begin(), all.end(), line);
    return it == all.end() ? -1 : static_cast<long>(it - all.begin());
  }

  // What the fake adb lists now, serial to state, without counting as a listing.
  std::map<std::string, std::string> devices() const {
    std::map<std::string, std::string> found;
    for (const auto& entry : fs::directory_iterator(state_ / "devices")) {
      auto state = read_file(entry.path());
      if (!state.empty() && state.back() == '\n') state.pop_back();
      found[entry.path().filename().string()] = state;
    }
    return found;
  }

  pid_t emulator_pid(const std::string& serial) const {
    return std::stoi(read_file(state_ / "pids" / serial));
  }

  int polls(const std::string& serial) const {
    const auto text = read_file(state_ / ("polls-" + serial));
    return text.empty() ? 0 : std::stoi(text);
  }

  // Starts an emulator through run-emulator and checks that it booted.
  pid_t start_emulator() {
    const Outcome started = run("run-emulator");
    EXPECT_EQ(started.status, 0) << started.err;
    const pid_t pid = emulator_pid("emulator-5554");
    EXPECT_TRUE(alive(pid));
    return pid;
  }

  // Sets up `scene` with an emulator on PATH; returns the pid of the
  // emulator started, or 0. kill-emulator waits kKillTimeoutSeconds for an
  // emulator that does not go.
  pid_t set_scene(const Scene& scene) {
    place_emulator(bin_, "path");
    const pid_t pid = scene.started ? start_emulator() : 0;
    for (const auto& [serial, state] : scene.listed) add_device(serial, state);
    if (scene.stuck) {
      flag("stuck");
      env_["QUORBEL_KILL_TIMEOUT"] = std::to_string(kKillTimeoutSeconds);
    }
    return pid;
  }

  fs::path root_, tools_, state_, bin_, home_;
  std::map<std::string, std::string> env_;
};

TEST_F(EmulatorScripts, RunStartsADetachedEmulatorAndWaitsForItsBoot) {
  place_emulator(bin_, "path");
  write_file(state_ / "boot-after", "3\n");

  const Outcome result = run("run-emulator");

  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_NE(result.out.find("emulator-5554 has booted"), std::string::npos) << result.out;
  EXPECT_EQ(starts(), std::vector<std::string>{"path: -avd Pixel_7"});
  // Asked until the answer was 1, and not after.
  EXPECT_EQ(polls("emulator-5554"), 3);

  const pid_t pid = emulator_pid("emulator-5554");
  ASSERT_TRUE(alive(pid));
  // A session of its own, apart from the caller's.
  EXPECT_EQ(getsid(pid), pid);
  EXPECT_NE(getsid(pid), getsid(0));
  // Only 0, 1 and 2: /dev/null and the log, none of the caller's files.
  const fs::path fds = "/proc/" + std::to_string(pid) + "/fd";
  std::set<std::string> open;
  for (const auto& entry : fs::directory_iterator(fds))
    open.insert(entry.path().filename().string());
  EXPECT_EQ(open, (std::set<std::string>{"0", "1", "2"}));
  const fs::path log = home_ / ".cache" / "quorbel" / "emulator.log";
  EXPECT_EQ(fs::read_symlink(fds / "0"), "/dev/null");
  EXPECT_EQ(fs::read_symlink(fds / "1"), log);
  EXPECT_EQ(fs::read_symlink(fds / "2"), log);
  const std::string logged = read_file(log);
  EXPECT_NE(logged.find("fake emulator: starting -avd Pixel_7"), std::string::npos) << logged;
  EXPECT_NE(logged.find("fake emulator: a warning"), std::string::npos) << logged;
  EXPECT_EQ(result.out.find("fake emulator"), std::string::npos) << result.out;
  EXPECT_EQ(result.err.find("fake emulator"), std::string::npos) << result.err;
}

// QUORBEL_EMULATOR_LOG names the log; its folder is made when it has one.
// A log in the root folder has none to make: "mkdir -p ''" would fail.
TEST_F(EmulatorScripts, RunMakesTheLogFolderOnlyWhenThereIsOne) {
  place_emulator(bin_, "path");
  // A mkdir ahead of the real one that records its folder arguments.
  install_fake("mkdir", bin_ / "mkdir");
  const std::string in_root = "/quorbel-log-" + std::to_string(getpid()) + ".log";
  struct Case {
    std::string log;
    std::vector<std::string> made;  // the folders mkdir was asked for
  };
  const Case cases[] = {
      {(root_ / "logs" / "deeper" / "emulator.log").string(),
       {"mkdir [" + (root_ / "logs" / "deeper").string() + "]"}},
      {in_root, {}},
  };
  std::error_code ignored;
  for (const auto& c : cases) {
    if (c.log == in_root && geteuid() != 0) continue;  // only root may write there
    fs::remove(state_ / "events", ignored);
    env_["QUORBEL_EMULATOR_LOG"] = c.log;
    const Outcome result = run("run-emulator");
    std::vector<std::string> made;
    for (const auto& line : events()) {
      if (line.starts_with("mkdir ")) made.push_back(line);
    }
    EXPECT_EQ(made, c.made) << c.log;
    EXPECT_EQ(result.status, 0) << c.log << ": " << result.err;
    EXPECT_EQ(result.err.find("cannot make the folder"), std::string::npos) << result.err;
    EXPECT_TRUE(fs::exists(c.log)) << c.log;
    // The next case starts an emulator again.
    kill(emulator_pid("emulator-5554"), SIGKILL);
    fs::remove(state_ / "devices" / "emulator-5554", ignored);
  }
  fs::remove(in_root, ignored);
}

TEST_F(EmulatorScripts, RunGivesUpAtTheBootTimeLimitAndLeavesTheEmulatorRunning) {
  place_emulator(bin_, "path");
  write_file(state_ / "boot-after", "1000000\n");
  env_["QUORBEL_BOOT_TIMEOUT"] = "6";

  const Outcome result = run("run-emulator");

  EXPECT_EQ(result.status, 1);
  EXPECT_NE(result.err.find("emulator-5554 did not finish booting within 6 s"), std::string::npos)
      << result.err;
  EXPECT_NE(result.err.find("QUORBEL_BOOT_TIMEOUT"), std::string::npos) << result.err;
  EXPECT_NE(result.out.find("waiting for emulator-5554 to boot"), std::string::npos) << result.out;
  // At the limit it was given, not before and not at the default 300 s; the
  // upper bound leaves a busy machine room to spare.
  EXPECT_GE(result.seconds, 6.0);
  EXPECT_LT(result.seconds, 40);
  EXPECT_GT(polls("emulator-5554"), 3);
  EXPECT_TRUE(alive(emulator_pid("emulator-5554")));
}

// Which emulator program and which AVD run-emulator starts.
struct ChoiceCase {
  const char* name;
  bool on_path;
  Sdk android_home;
  Sdk android_sdk_root;
  const char* quorbel_avd;  // nullptr: unset
  const char* avds;         // what -list-avds prints
  const char* expected_start;
};

void PrintTo(const ChoiceCase& c, std::ostream* os) {
  *os << c.name;
}

class EmulatorChoice : public EmulatorScripts, public ::testing::WithParamInterface<ChoiceCase> {};

TEST_P(EmulatorChoice, StartsTheRightEmulatorWithTheRightAvd) {
  const ChoiceCase& c = GetParam();
  if (c.on_path) place_emulator(bin_, "path");
  sdk_variable("ANDROID_HOME", c.android_home);
  sdk_variable("ANDROID_SDK_ROOT", c.android_sdk_root);
  if (c.quorbel_avd != nullptr) env_["QUORBEL_AVD"] = c.quorbel_avd;
  write_file(state_ / "avds", c.avds);

  const Outcome result = run("run-emulator");

  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(starts(), std::vector<std::string>{c.expected_start});
  if (c.quorbel_avd != nullptr) {
    for (const auto& line : events()) EXPECT_FALSE(line.ends_with("-list-avds")) << line;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, EmulatorChoice,
    ::testing::Values(
        ChoiceCase{"FirstListedAvd", true, Sdk::kUnset, Sdk::kUnset, nullptr,
                   "Pixel_7\nSmall_Phone\n", "path: -avd Pixel_7"},
        ChoiceCase{"InfoLinesBeforeTheNames", true, Sdk::kUnset, Sdk::kUnset, nullptr,
                   "INFO    | Storing crashdata in: /tmp/emu-crash.db, detection is enabled for "
                   "process: 77\nSmall_Phone\nPixel_7\n",
                   "path: -avd Small_Phone"},
        ChoiceCase{"QuorbelAvdOverTheList", true, Sdk::kUnset, Sdk::kUnset, "Small_Phone",
                   "Pixel_7\nSmall_Phone\n", "path: -avd Small_Phone"},
        ChoiceCase{"AndroidHomeOverPath", true, Sdk::kWithEmulator, Sdk::kUnset, nullptr,
                   "Pixel_7\n", "ANDROID_HOME: -avd Pixel_7"},
        ChoiceCase{"SdkRootOverPath", true, Sdk::kUnset, Sdk::kWithEmulator, nullptr, "Pixel_7\n",
                   "ANDROID_SDK_ROOT: -avd Pixel_7"},
        ChoiceCase{"AndroidHomeOverSdkRoot", false, Sdk::kWithEmulator, Sdk::kWithEmulator, nullptr,
                   "Pixel_7\n", "ANDROID_HOME: -avd Pixel_7"},
        ChoiceCase{"AndroidHomeWithoutEmulatorFallsBack", true, Sdk::kEmpty, Sdk::kUnset, nullptr,
                   "Pixel_7\n", "path: -avd Pixel_7"}),
    [](const auto& info) { return std::string(info.param.name); });

// run-emulator failing before any boot wait: a message, an exit status, and no
// emulator left running.
struct FailureCase {
  const char* name;
  bool on_path;
  Sdk android_home;
  const char* avds;
  std::vector<std::pair<std::string, std::string>> env;
  bool emulator_fails;
  int status;
  std::vector<std::string> message;  // each must be in stderr
  bool one_line;                     // stderr is that one message
  bool starts;                       // the emulator was started all the same
};

void PrintTo(const FailureCase& c, std::ostream* os) {
  *os << c.name;
}

class RunFailure : public EmulatorScripts, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(RunFailure, EndsSoonWithAMessage) {
  const FailureCase& c = GetParam();
  if (c.on_path) place_emulator(bin_, "path");
  sdk_variable("ANDROID_HOME", c.android_home);
  write_file(state_ / "avds", c.avds);
  for (const auto& [name, value] : c.env) env_[name] = value;
  if (c.emulator_fails) flag("emulator-fails");

  const Outcome result = run("run-emulator");

  EXPECT_EQ(result.status, c.status) << result.err;
  for (const auto& part : c.message) {
    EXPECT_NE(result.err.find(part), std::string::npos) << part << " not in: " << result.err;
  }
  if (c.one_line) {
    EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'), 1) << result.err;
    EXPECT_TRUE(result.err.ends_with("\n")) << result.err;
  }
  EXPECT_EQ(starts().size(), c.starts ? 1U : 0U);
  EXPECT_TRUE(devices().empty());
  EXPECT_LT(result.seconds, 10);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RunFailure,
    ::testing::Values(FailureCase{"NoEmulatorAnywhere",
                                  false,
                                  Sdk::kUnset,
                                  "Pixel_7\n",
                                  {},
                                  false,
                                  127,
                                  {"sdkmanager emulator", "ANDROID_HOME"},
                                  true,
                                  false},
                      FailureCase{"AndroidHomeWithoutEmulator",
                                  false,
                                  Sdk::kEmpty,
                                  "Pixel_7\n",
                                  {},
                                  false,
                                  127,
                                  {"sdkmanager emulator", "ANDROID_HOME"},
                                  true,
                                  false},
                      FailureCase{"NoAvd",
                                  true,
                                  Sdk::kUnset,
                                  "",
                                  {},
                                  false,
                                  1,
                                  {"no Android virtual device", "QUORBEL_AVD"},
                                  true,
                                  false},
                      FailureCase{"OnlyInfoLinesNoAvd",
                                  true,
                                  Sdk::kUnset,
                                  "INFO    | Storing crashdata in: /tmp/emu-crash.db\n",
                                  {},
                                  false,
                                  1,
                                  {"no Android virtual device", "QUORBEL_AVD"},
                                  true,
                                  false},
                      FailureCase{"BadBootTimeout",
                                  true,
                                  Sdk::kUnset,
                                  "Pixel_7\n",
                                  {{"QUORBEL_BOOT_TIMEOUT", "soon"}},
                                  false,
                                  1,
                                  {"QUORBEL_BOOT_TIMEOUT", "soon"},
                                  true,
                                  false},
                      FailureCase{
                          "EmulatorEndsWithAnError",
                          true,
                          Sdk::kUnset,
                          "Pixel_7\n",
                          {{"QUORBEL_BOOT_TIMEOUT", "60"}},
                          true,
                          1,
                          {"ended with status 3", "fake emulator: cannot start", "emulator.log"},
                          false,
                          true}),
    [](const auto& info) { return std::string(info.param.name); });

// run-emulator with devices listed before it runs.
struct ListedCase {
  const char* name;
  Listed listed;
  bool starts;
  std::string said;  // in stdout
  // The serial of each getprop sys.boot_completed, in order: asked until the
  // first answer 1 and not after. The fake adb answers 1 to the first question
  // to a device; an offline one stays offline for two questions first.
  std::vector<std::string> asked;
};

void PrintTo(const ListedCase& c, std::ostream* os) {
  *os << c.name;
}

class RunWithDevicesListed : public EmulatorScripts,
                             public ::testing::WithParamInterface<ListedCase> {};

TEST_P(RunWithDevicesListed, StartsAnEmulatorOnlyWhenNoneIsListed) {
  const ListedCase& c = GetParam();
  set_scene({.listed = c.listed});

  const Outcome result = run("run-emulator");

  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_NE(result.out.find(c.said), std::string::npos) << result.out;
  EXPECT_EQ(starts().size(), c.starts ? 1U : 0U);
  EXPECT_EQ(boot_questions(), c.asked);
}

INSTANTIATE_TEST_SUITE_P(Cases, RunWithDevicesListed,
                         ::testing::Values(ListedCase{"BootedEmulator",
                                                      {{"emulator-5554", "device"}},
                                                      false,
                                                      "emulator-5554 runs already",
                                                      {"emulator-5554"}},
                                           ListedCase{
                                               "BootingEmulatorIsWaitedFor",
                                               {{"emulator-5556", "offline"}},
                                               false,
                                               "emulator-5556 has booted",
                                               {"emulator-5556", "emulator-5556", "emulator-5556"}},
                                           ListedCase{"PhoneIsNoEmulator",
                                                      {{"R58M1234ABC", "device"}},
                                                      true,
                                                      "emulator-5554 has booted",
                                                      {"emulator-5554"}}),
                         [](const auto& info) { return std::string(info.param.name); });

// kill-emulator against what adb lists.
struct KillCase {
  const char* name;
  Listed listed;
  bool started;  // an emulator-5554 started through run-emulator besides
  bool stuck;    // emu kill stops nothing
  bool adb_broken;
  int status;
  std::vector<std::string> killed;  // serials sent emu kill, in order
  std::set<std::string> left;       // serials listed afterwards
  std::string said;                 // in stdout for status 0, in stderr else
};

void PrintTo(const KillCase& c, std::ostream* os) {
  *os << c.name;
}

class KillEmulator : public EmulatorScripts, public ::testing::WithParamInterface<KillCase> {};

TEST_P(KillEmulator, StopsEveryEmulatorAndWaitsUntilNoneIsListed) {
  const KillCase& c = GetParam();
  const pid_t started = set_scene({.listed = c.listed, .started = c.started, .stuck = c.stuck});
  if (c.adb_broken) flag("adb-broken");

  const Outcome result = run("kill-emulator");

  EXPECT_EQ(result.status, c.status) << result.err;
  std::vector<std::string> killed;
  for (const auto& line : events()) {
    if (line.starts_with("adb -s ") && line.ends_with(" emu kill")) {
      killed.push_back(line.substr(7, line.size() - 7 - 9));
    }
  }
  EXPECT_EQ(killed, c.killed);
  std::set<std::string> left;
  for (const auto& [serial, state] : devices()) left.insert(serial);
  EXPECT_EQ(left, c.left);
  const std::string& said = c.status == 0 ? result.out : result.err;
  EXPECT_NE(said.find(c.said), std::string::npos) << said;
  if (started != 0) {
    EXPECT_EQ(alive(started), c.stuck);
  }
  // The whole time limit, kKillTimeoutSeconds, when an emulator does not go,
  // else no wait for it; never the default 30 s. The upper bound leaves a busy
  // machine room to spare.
  if (c.stuck) {
    EXPECT_GE(result.seconds, kKillTimeoutSeconds);
  }
  EXPECT_LT(result.seconds, 20);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, KillEmulator,
    ::testing::Values(
        KillCase{"NoneRuns", {}, false, false, false, 0, {}, {}, "no emulator runs"},
        KillCase{"PhoneIsLeftAlone",
                 {{"R58M1234ABC", "device"}},
                 false,
                 false,
                 false,
                 0,
                 {},
                 {"R58M1234ABC"},
                 "no emulator runs"},
        KillCase{"StartedEmulator",
                 {},
                 true,
                 false,
                 false,
                 0,
                 {"emulator-5554"},
                 {},
                 "no emulator runs anymore"},
        KillCase{
            "EveryEmulatorInAnyState",
            {{"emulator-5556", "offline"}, {"emulator-5558", "device"}, {"R58M1234ABC", "device"}},
            true,
            false,
            false,
            0,
            {"emulator-5554", "emulator-5556", "emulator-5558"},
            {"R58M1234ABC"},
            "no emulator runs anymore"},
        KillCase{"EmulatorThatDoesNotGo",
                 {},
                 true,
                 true,
                 false,
                 1,
                 {"emulator-5554"},
                 {"emulator-5554"},
                 // after kKillTimeoutSeconds
                 "still running after 2 s (QUORBEL_KILL_TIMEOUT): emulator-5554"},
        KillCase{"AdbFails", {}, false, false, true, 1, {}, {}, "cannot list the devices"}),
    [](const auto& info) { return std::string(info.param.name); });

// reset-emulator: kill-emulator, then run-emulator -wipe-data.
struct ResetCase {
  const char* name;
  bool running;  // an emulator started through run-emulator before
  bool stuck;    // emu kill stops nothing
  int status;
  bool wipes;  // the emulator was started again with -wipe-data
};

void PrintTo(const ResetCase& c, std::ostream* os) {
  *os << c.name;
}

class ResetEmulator : public EmulatorScripts, public ::testing::WithParamInterface<ResetCase> {};

TEST_P(ResetEmulator, StopsThenStartsAgainWithDataWiped) {
  const ResetCase& c = GetParam();
  const pid_t before = set_scene({.started = c.running, .stuck = c.stuck});

  const Outcome result = run("reset-emulator");

  EXPECT_EQ(result.status, c.status) << result.err;
  const long wipe = event_index("emulator path: -avd Pixel_7 -wipe-data");
  EXPECT_EQ(wipe >= 0, c.wipes);
  if (c.running) {
    const long kill = event_index("adb -s emulator-5554 emu kill");
    ASSERT_GE(kill, 0);
    if (c.wipes) {
      EXPECT_LT(kill, wipe);
    }
    EXPECT_EQ(alive(before), c.stuck);
  }
  if (c.wipes) {
    EXPECT_NE(result.out.find("emulator-5554 has booted"), std::string::npos) << result.out;
    const pid_t after = emulator_pid("emulator-5554");
    EXPECT_NE(after, before);
    EXPECT_TRUE(alive(after));
  } else {
    EXPECT_NE(result.err.find("not started again"), std::string::npos) << result.err;
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, ResetEmulator,
                         ::testing::Values(ResetCase{"RunningEmulator", true, false, 0, true},
                                           ResetCase{"NoEmulator", false, false, 0, true},
                                           ResetCase{"EmulatorThatDoesNotStop", true, true, 1,
                                                     false}),
                         [](const auto& info) { return std::string(info.param.name); });

// run-emulator --check: what it would start, or why not, in one line on
// stdout; it starts nothing and ends with the status a start would have up to
// that point.
struct CheckCase {
  const char* name;
  bool on_path;
  Sdk android_home;
  const char* quorbel_avd;  // nullptr: unset
  const char* avds;
  const char* listed;  // an emulator adb lists already, or nullptr
  int status;
  std::vector<std::string> said;  // each in stdout; "{bin}" and "{sdk}" stand for folders
};

void PrintTo(const CheckCase& c, std::ostream* os) {
  *os << c.name;
}

class RunCheck : public EmulatorScripts, public ::testing::WithParamInterface<CheckCase> {};

TEST_P(RunCheck, SaysWhatItWouldStartAndStartsNothing) {
  const CheckCase& c = GetParam();
  if (c.on_path) place_emulator(bin_, "path");
  sdk_variable("ANDROID_HOME", c.android_home);
  if (c.quorbel_avd != nullptr) env_["QUORBEL_AVD"] = c.quorbel_avd;
  write_file(state_ / "avds", c.avds);
  if (c.listed != nullptr) add_device(c.listed, "device");

  const Outcome result = run("run-emulator --check");

  EXPECT_EQ(result.status, c.status) << result.out << result.err;
  for (std::string part : c.said) {
    for (const auto& [mark, folder] :
         {std::pair<std::string, fs::path>{"{bin}", bin_}, {"{sdk}", root_ / "sdk ANDROID_HOME"}}) {
      if (const auto at = part.find(mark); at != std::string::npos) {
        part.replace(at, mark.size(), folder.string());
      }
    }
    EXPECT_NE(result.out.find(part), std::string::npos) << part << " not in: " << result.out;
  }
  EXPECT_EQ(std::count(result.out.begin(), result.out.end(), '\n'), 1) << result.out;
  EXPECT_EQ(result.err, "");
  EXPECT_TRUE(starts().empty());
  EXPECT_LT(result.seconds, 10);
}

INSTANTIATE_TEST_SUITE_P(Cases, RunCheck,
                         ::testing::Values(CheckCase{"FirstListedAvdOnPath",
                                                     true,
                                                     Sdk::kUnset,
                                                     nullptr,
                                                     "Pixel_7\nSmall_Phone\n",
                                                     nullptr,
                                                     0,
                                                     {"{bin}/emulator", "AVD Pixel_7"}},
                                           CheckCase{"QuorbelAvd",
                                                     true,
                                                     Sdk::kUnset,
                                                     "Small_Phone",
                                                     "Pixel_7\n",
                                                     nullptr,
                                                     0,
                                                     {"{bin}/emulator", "AVD Small_Phone"}},
                                           CheckCase{"AndroidHomeEmulator",
                                                     true,
                                                     Sdk::kWithEmulator,
                                                     nullptr,
                                                     "Pixel_7\n",
                                                     nullptr,
                                                     0,
                                                     {"{sdk}/emulator/emulator", "AVD Pixel_7"}},
                                           CheckCase{"RunsAlready",
                                                     true,
                                                     Sdk::kUnset,
                                                     nullptr,
                                                     "Pixel_7\n",
                                                     "emulator-5556",
                                                     0,
                                                     {"emulator-5556 runs already"}},
                                           CheckCase{"NoEmulator",
                                                     false,
                                                     Sdk::kUnset,
                                                     nullptr,
                                                     "Pixel_7\n",
                                                     nullptr,
                                                     127,
                                                     {"no Android emulator found",
                                                      "sdkmanager emulator", "ANDROID_HOME"}},
                                           CheckCase{"NoAvd",
                                                     true,
                                                     Sdk::kUnset,
                                                     nullptr,
                                                     "",
                                                     nullptr,
                                                     1,
                                                     {"no Android virtual device", "QUORBEL_AVD"}}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
