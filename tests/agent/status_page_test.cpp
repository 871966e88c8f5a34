// The status page through the built agent, with fake tools: what it reports
// for a prepared device list, who may read it, its headers, and how it keeps
// its time bound when a device does not answer.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <future>
#include <map>

#include "agent_fixture.hpp"
#include "agent_replies.hpp"
#include "banner.hpp"
#include "command.hpp"
#include "files.hpp"
#include "status_fakes.hpp"

namespace quorbel::testing {
namespace {

const std::string PLAIN_LIST =
    "List of devices attached\n"
    "emulator-5554\tdevice\n"
    "AAAA1111\tunauthorized\n"
    "BBBB2222\tno permissions (missing udev rules? user is in the plugdev group); see "
    "[http://developer.android.com/tools/device.html]\n"
    "CCCC3333\toffline\n"
    "192.168.1.20:5555\tdevice\n"
    "R58M123ABC\tdevice\n"
    "SECOND02\tdevice\n\n";

// The same seven serials in the same order as "adb devices -l" prints them: padded with blanks
// instead of a tab, then key:value fields. The state of BBBB2222 itself holds blanks, a colon and
// brackets, so it cannot be cut at the first blank; the fields start only at usb:1-3.
const std::string LONG_LIST =
    "List of devices attached\n"
    "emulator-5554          device product:sdk_gphone64_x86_64 model:sdk_gphone64_x86_64 "
    "device:emu64xa transport_id:1\n"
    "AAAA1111               unauthorized usb:1-2 transport_id:2\n"
    "BBBB2222               no permissions (missing udev rules? user is in the plugdev group); "
    "see [http://developer.android.com/tools/device.html] usb:1-3 transport_id:3\n"
    "CCCC3333               offline usb:1-4 transport_id:4\n"
    "192.168.1.20:5555      device product:cheetah model:Pixel_7_Pro device:cheetah "
    "transport_id:5\n"
    "R58M123ABC             device usb:1-1 product:beyond1 model:SM_G973F device:beyond1 "
    "transport_id:6\n"
    "SECOND02               device usb:1-5 product:a model:Second device:b transport_id:7\n\n";

// Members are built in the order written and destroyed in reverse, so the port lock is taken
// before the tools folder exists and is given up after it is gone. An Agent is a local of the test
// body and so ends before both.
class StatusPage : public ::testing::Test {
 protected:
  PortLock port;
  ToolsFolder tools;

  // The shell body is run for "adb -s SERIAL shell ..." and sees adb's own arguments, so a test
  // can pick one device by comparing $2 with its serial.
  void fake_adb(const std::string& plain, const std::string& detailed,
                const std::string& shell_body) {
    fake_status_adb(tools, plain, detailed, shell_body);
  }
  // The text is put between single quotes in a shell script, so it must not hold a single quote
  // itself. The status becomes the script's exit code.
  void run_emulator_says(const std::string& text, int status) {
    tools.fake_script("run-emulator", "echo '" + text + "'\nexit " + std::to_string(status) + "\n");
  }
  std::string scratch(const std::string& name) const { return (tools.scratch() / name).string(); }
};

// Looks for each part on its own, in no order, and with EXPECT rather than ASSERT, so one run
// names all the parts that are absent. Pass a slice of the reply when a part must belong to one
// device.
void expect_has(const std::string& text, const std::vector<std::string>& parts,
                const std::string& context) {
  for (const auto& part : parts) {
    EXPECT_NE(text.find(part), std::string::npos) << context << ": no " << part << " in\n" << text;
  }
}

TEST_F(StatusPage, JsonReportsEachDeviceAsTheEndpointsSeeIt) {
  // The companion app is installed on the emulator alone, so the other devices that are asked must
  // say "installed": false.
  fake_adb(PLAIN_LIST, LONG_LIST, companion_installed_on(tools, "emulator-5554"));
  run_emulator_says("run-emulator: would start /sdk/emulator/emulator with AVD Pixel_7", 0);
  Agent agent(tools, {tools.agent(), {}, {"ANDROID_HOME=", "ANDROID_SDK_ROOT="}, true});
  const HttpReply reply = get("/status.json");
  ASSERT_EQ(reply.status, 200);
  EXPECT_EQ(reply.header("content-type"), "application/json");
  const std::string& json = reply.body;
  // What /ucheck/ and /echeck/ answer is what the page names.
  EXPECT_NE(get("/ucheck/").body.find("\"R58M123ABC\""), std::string::npos);
  EXPECT_NE(get("/echeck/").body.find("\"emulator-5554\""), std::string::npos);
  expect_has(json, {R"("ucheck": "R58M123ABC")", R"("echeck": "emulator-5554")"}, "reported");
  // Each serial with the pieces its own JSON object must hold. AAAA1111 is not ready, so its
  // companion must say "asked": false, which differs from a ready device that was asked and does
  // not have the app.
  const std::vector<std::pair<std::string, std::vector<std::string>>> devices = {
      {"emulator-5554",
       {R"("verdict": "reported_emulator")", "the emulator that /echeck/ reports",
        R"("model": "sdk_gphone64_x86_64")", R"("installed": true, "version": "2.65")"}},
      {"AAAA1111",
       {R"("verdict": "unauthorized")", "waiting for you to allow USB debugging on the phone",
        R"("usb": "1-2")", R"("companion": {"asked": false})"}},
      {"BBBB2222",
       {R"("verdict": "no_permissions")", "no permission to open the USB device", "plugdev",
        "android-sdk-platform-tools-common", R"("state": "no permissions (missing udev rules?)"}},
      {"CCCC3333", {R"("verdict": "offline")", R"("state": "offline")"}},
      {"192.168.1.20:5555",
       {R"("verdict": "serial_not_reported")",
        "ready, but not reported: the serial has characters other than letters, digits and "
        "underscores (a network or mDNS device)",
        R"("installed": false)"}},
      {"R58M123ABC",
       {R"("verdict": "reported_usb")", "the device that /ucheck/ and /utest/ report",
        R"("model": "SM_G973F")", R"("transport_id": "6")", R"("installed": false)"}},
      {"SECOND02",
       {R"("verdict": "hidden_behind_earlier")",
        "ready, but a device listed before it is reported"}},
  };
  for (const auto& [serial, parts] : devices) {
    // The opening brace in the search text ties the match to the start of a device object, not to
    // the serial turning up elsewhere in the body.
    const auto at = json.find(R"({"serial": ")" + serial + "\"");
    ASSERT_NE(at, std::string::npos) << serial << " missing from " << json;
    // Searching from at + 1 skips the object just found. With this one at 100 and the next at 460,
    // the slice is 360 characters, so a neighbour's text cannot satisfy the check. The last device
    // has no successor, and its slice runs to the end of the body.
    const auto end = json.find(R"({"serial": )", at + 1);
    expect_has(json.substr(at, end == std::string::npos ? end : end - at), parts, serial);
  }
  expect_has(json,
             {R"("version": "Android Debug Bridge version 1.0.41, Version 29.0.6-debian")",
              R"("source": "Debian's adb")",
              R"("installed_as": "/usr/lib/android-sdk/platform-tools/adb")",
              R"("version": ")" + BUILD_VERSION + "\"",
              R"("tools_folder": ")" + tools.dir().string() + "\"", R"("would_start": true)",
              R"("text": "run-emulator: would start /sdk/emulator/emulator with AVD Pixel_7")"},
             "agent, adb and emulator");
  // The reset script was absent: the page says so.
  expect_has(json,
             {R"("name": "reset-emulator", "path": ")" + (tools.dir() / "reset-emulator").string() +
              R"(", "exists": false, "executable": false})"},
             "tools");
  // Only commands that change nothing ran: run-emulator in its check mode.
  EXPECT_EQ(tools.calls("run-emulator"), (std::vector<std::vector<std::string>>{{"--check"}}));
  // Allowed are "devices", "version" and the six-argument form "-s SERIAL shell dumpsys ...",
  // where call[2] is "shell" and call[3] is "dumpsys". The size is tested first, so a shorter call
  // fails the check instead of being read past its end.
  for (const auto& call : tools.calls("adb")) {
    const std::string first = call.empty() ? "" : call[0];
    EXPECT_TRUE(first == "devices" || first == "version" ||
                (call.size() == 6 && call[2] == "shell" && call[3] == "dumpsys"))
        << "adb " << (call.empty() ? "" : call[0]) << " ran";
  }
  EXPECT_EQ(after_banner(agent.out_lines()), Lines{}) << "the page printed on the console:\n"
                                                      << agent.out();
}

TEST_F(StatusPage, OnlyThisComputersAddressesMayRead) {
  fake_adb(PLAIN_LIST, LONG_LIST, "exit 0");
  Agent agent(tools);
  struct Case {
    std::string host_header;  // "Host:" alone sends no Host at all
    long status;
  };
  const Case cases[] = {
      {"Host: 127.0.0.1:8004", 200},      {"Host: localhost:8004", 200},
      {"Host: evil.test:8004", 403},      {"Host:", 403},
      {"Host: localhost.evil.test", 403}, {"Host: 127.0.0.1", 403},
  };
  // The script and the stylesheet are held to the same Host rule as the data, so all six cases run
  // on all four paths, 24 requests in all.
  for (const char* path : {"/", "/status.json", "/status.js", "/status.css"}) {
    for (const auto& c : cases) {
      const std::string context = std::string(path) + " with " + c.host_header;
      const HttpReply reply = http("GET", path, {c.host_header});
      EXPECT_EQ(reply.status, c.status) << context;
      // A refusal must not carry what it refuses: neither a serial from the prepared list nor
      // adb's version text may be in its body.
      if (c.status == 403) {
        EXPECT_EQ(reply.body.find("R58M123ABC"), std::string::npos) << context;
        EXPECT_EQ(reply.body.find("Debug Bridge"), std::string::npos) << context;
      }
      // From here on the headers are checked for refused and answered requests alike, so a 403
      // built on another path than the page cannot lose them.
      EXPECT_FALSE(reply.has("access-control-allow-origin")) << context;
      EXPECT_FALSE(reply.has("access-control-allow-headers")) << context;
      // Compared as a whole string, so a directive added, dropped or moved fails here. With
      // default-src 'none' anything not named is blocked; the page's script and style load only
      // because they are files of their own from the same origin, not inline.
      EXPECT_EQ(reply.header("content-security-policy"),
                "default-src 'none'; script-src 'self'; style-src 'self'; connect-src 'self'; "
                "img-src 'self'; frame-ancestors 'none'; base-uri 'none'; form-action 'none'")
          << context;
      EXPECT_EQ(reply.header("x-content-type-options"), "nosniff") << context;
      EXPECT_EQ(reply.header("cross-origin-resource-policy"), "same-origin") << context;
      EXPECT_EQ(reply.header("referrer-policy"), "no-referrer") << context;
      // The device list changes as phones come and go, and it names this computer's devices, so no
      // cache may keep a copy.
      EXPECT_EQ(reply.header("cache-control"), "no-store") << context;
    }
  }
  // A preflight from another origin gets no permission either.
  const HttpReply preflight =
      http("OPTIONS", "/status.json",
           {"Origin: http://evil.test", "Access-Control-Request-Method: GET"});
  // Without this header a browser does not let a page of another origin read the reply.
  EXPECT_FALSE(preflight.has("access-control-allow-origin"));
  // The device endpoints keep their header pair.
  EXPECT_EQ(get("/ucheck/").header("access-control-allow-origin"), "*");
  // Other paths name the page.
  const HttpReply missing = get("/status");
  EXPECT_EQ(missing.status, 404);
  EXPECT_NE(missing.body.find("http://127.0.0.1:8004/"), std::string::npos) << missing.body;
}

TEST_F(StatusPage, HtmlShowsMarkupFromADeviceAsText) {
  // Markup comes in by two ways: the serial stands in both lists, the model only in the long one.
  // The serial must be the same in both for the two rows to be joined.
  fake_adb("List of devices attached\n<script>alert(1)</script>\tdevice\n\n",
           "List of devices attached\n<script>alert(1)</script> device usb:1-1 product:p "
           "model:<b>M</b> device:d transport_id:1\n\n",
           "exit 0");
  Agent agent(tools);
  const HttpReply page = get("/");
  ASSERT_EQ(page.status, 200);
  EXPECT_EQ(page.header("content-type"), "text/html; charset=utf-8");
  // The page has a script tag of its own, for /status.js, so the search is for the tag together
  // with "alert", which only the device's serial brings.
  EXPECT_EQ(page.body.find("<script>alert"), std::string::npos) << page.body;
  EXPECT_EQ(page.body.find("<b>M"), std::string::npos) << page.body;
  // The escaped forms must be present: a page that simply dropped the serial or the model would
  // pass the two checks above.
  expect_has(page.body,
             {"&lt;script&gt;alert(1)&lt;/script&gt;", "&lt;b&gt;M&lt;/b&gt;",
              "ready, but not reported: the serial has characters other than letters",
              "<script src=\"/status.js\""},
             "page");
  // With nosniff set, a browser refuses a script or stylesheet served under a wrong type, so these
  // types are needed for the page to work at all.
  EXPECT_EQ(get("/status.js").header("content-type"), "text/javascript; charset=utf-8");
  EXPECT_EQ(get("/status.css").header("content-type"), "text/css; charset=utf-8");
}

// Runs python3 on `body` with `script`, which reads it from standard input.
CommandResult python_on(const std::string& script, const std::string& body,
                        const fs::path& scratch) {
  // The body goes through a file because the child reads it as standard input. The name is the
  // same for each call, so calls sharing a scratch folder must run one after the other.
  const fs::path input = scratch / "body";
  write_file(input, body);
  StartOptions options;
  options.input = input;
  return run_command({"python3", "-c", script}, 30s, options);
}

// Whatever bytes adb or a script prints, /status.json is strict UTF-8 JSON
// and the page strict UTF-8: bytes that are not UTF-8 become U+FFFD.
TEST_F(StatusPage, BytesThatAreNotUtf8StillGiveStrictJsonAndHtml) {
  // Three kinds of bytes: \x1B is valid UTF-8 but a control character, \xff\xfe are two bytes that
  // are never valid, and \xe9 starts a sequence that the blank after it breaks off. They must give
  // an escape, two U+FFFD and one U+FFFD.
  fake_adb("List of devices attached\nR58M123ABC\tdevice\n\n",
           "List of devices attached\nR58M123ABC device usb:1-1 product:p\x1B[31m "
           "model:\xff\xfe device:caf\xe9 transport_id:1\n\n",
           "exit 0");
  // Octal, which every POSIX printf understands. \351 is the lone byte E9 and becomes U+FFFD;
  // \302\233 is C2 9B, the valid encoding of the control U+009B, and must not be replaced.
  tools.fake_script("run-emulator", "printf 'would start \\351mulateur \\302\\233\\n'\n");
  Agent agent(tools);

  const HttpReply json = get("/status.json");
  ASSERT_EQ(json.status, 200);
  // json.loads rejects raw control characters in strings; decode() rejects
  // anything that is not UTF-8.
  const CommandResult parsed = python_on(
      "import json, sys\n"
      "status = json.loads(sys.stdin.buffer.read().decode('utf-8'))\n"
      "device = status['devices']['list'][0]\n"
      "print(ascii([device['serial'], device['product'], device['model'], device['device'],"
      " status['emulator']['text']]))\n",
      json.body, tools.scratch());
  ASSERT_TRUE(parsed.ok()) << parsed.err << "\nbody:\n" << json.body;
  // ascii() writes everything beyond ASCII as an escape, so the expected text is plain ASCII in a
  // raw string. U+009B arrives unchanged, since JSON forbids only the controls below U+0020 in
  // strings; \x1b is below that and gets through json.loads only if the agent escaped it.
  EXPECT_EQ(parsed.out, R"(['R58M123ABC', 'p\x1b[31m', '\ufffd\ufffd', 'caf\ufffd', )"
                        R"('would start \ufffdmulateur \x9b'])"
                        "\n");

  const HttpReply page = get("/");
  ASSERT_EQ(page.status, 200);
  const CommandResult decoded = python_on("import sys\nsys.stdin.buffer.read().decode('utf-8')\n",
                                          page.body, tools.scratch());
  EXPECT_TRUE(decoded.ok()) << decoded.err;
  // A C1 control is shown as the console shows it, never raw.
  expect_has(page.body,
             {"<td>\xEF\xBF\xBD\xEF\xBF\xBD</td>", "would start \xEF\xBF\xBDmulateur \\xC2\\x9B"},
             "page");
  // The same U+009B that the JSON carries as it is must be spelled out as visible text in the
  // HTML.
  EXPECT_EQ(page.body.find("\xC2\x9B"), std::string::npos) << "a raw C1 control in the page";
}

TEST_F(StatusPage, HungShellIsEndedAndThePageAnswersInTime) {
  const std::string pid_file = scratch("shell.pid");
  // The shell notes its own pid and then execs sleep, which keeps that pid, so the number in the
  // file is the process that hangs. Other serials fall through to the normal answer.
  fake_adb(PLAIN_LIST, LONG_LIST,
           "if [ \"$2\" = R58M123ABC ]; then echo $$ > '" + pid_file + "'; exec sleep 60; fi; " +
               companion_installed_on(tools, "emulator-5554"));
  Agent agent(tools);
  const auto began = std::chrono::steady_clock::now();
  const HttpReply reply = get("/status.json");
  const auto took = std::chrono::steady_clock::now() - began;
  ASSERT_EQ(reply.status, 200);
  // Far below the 60 seconds of the sleep, so the page cannot have waited for the command to
  // finish by itself.
  EXPECT_LT(took, 7s) << "the page took too long";
  const auto at = reply.body.find(R"({"serial": "R58M123ABC")");
  ASSERT_NE(at, std::string::npos);
  // 700 characters reach from the serial past the device's companion entry. The slice may run into
  // the next device, but the shell of R58M123ABC is the only one that hangs.
  expect_has(reply.body.substr(at, 700), {R"("answered": false, "note": "did not answer in time")"},
             "the hung device");
  expect_has(reply.body, {R"("installed": true, "version": "2.65")"}, "the others answered");
  // std::stoi throws on an empty string, so a shell that never started is reported here as a plain
  // failure.
  ASSERT_FALSE(read_file(pid_file).empty());
  const pid_t hung = std::stoi(read_file(pid_file));
  // Signal 0 sends nothing and only asks whether the process exists. A child that has ended but
  // was not waited for still counts as existing, so -1 shows that it was reaped as well as ended.
  EXPECT_EQ(kill(hung, 0), -1) << "the hung adb shell still runs";
  // ESRCH means no such process; EPERM would also give -1, but for one that still runs. errno must
  // be read before another call can change it.
  EXPECT_EQ(errno, ESRCH);
}

TEST_F(StatusPage, HungDeviceListIsMarkedAndEnded) {
  // A folder with one file per process, named by its pid, because "devices" is asked for more than
  // once and a single file would keep only the last pid.
  const fs::path pids = tools.scratch() / "hung";
  fs::create_directories(pids);
  // $$ stands outside the single quotes so that the shell expands it in the file name. Both
  // "devices" and "devices -l" hang, as only $1 is compared.
  tools.fake_adb("if [ \"$1\" = devices ]; then echo $$ > '" + pids.string() +
                 "/'$$; exec sleep 60; fi\nexit 0\n");
  Agent agent(tools);
  const auto began = std::chrono::steady_clock::now();
  const HttpReply reply = get("/status.json");
  EXPECT_LT(std::chrono::steady_clock::now() - began, 7s) << "the page took too long";
  ASSERT_EQ(reply.status, 200);
  expect_has(
      reply.body,
      {R"("devices": {"answered": false, "note": "did not answer in time")", R"("list": [])"},
      "devices");
  int hung = 0;
  for (const auto& entry : fs::directory_iterator(pids)) {
    ++hung;
    const pid_t pid = std::stoi(entry.path().filename().string());
    EXPECT_EQ(kill(pid, 0), -1) << "a hung adb devices still runs";
  }
  // Guards the loop above, which would pass without checking anything if the folder were empty.
  EXPECT_GE(hung, 2) << "both lists were asked for";
}

TEST_F(StatusPage, InterruptWhileThePageWaitsEndsItsCommands) {
  const std::string pid_file = scratch("shell.pid");
  fake_adb(PLAIN_LIST, LONG_LIST,
           "if [ \"$2\" = emulator-5554 ]; then echo $$ > '" + pid_file + "'; exec sleep 60; fi");
  tools.fake_script("kill-emulator", "exit 0\n");
  Agent agent(tools);
  // The request blocks until the page is done, so it needs its own thread, and launch::async makes
  // it start now rather than at pending.get(). Declared after the agent, the future is destroyed
  // first, and its destructor waits for the request while the agent still exists.
  auto pending = std::async(std::launch::async, [] { return get("/"); });
  // The redirection creates the file before echo writes to it, so the wait is for content, not for
  // existence. Once the pid is there, the page is known to be in the middle of its look-ups.
  ASSERT_TRUE(eventually([&] { return !read_file(pid_file).empty(); }));
  const pid_t hung = std::stoi(read_file(pid_file));
  EXPECT_EQ(agent.stop(SIGINT, 10s), 0);
  EXPECT_EQ(kill(hung, 0), -1) << "the adb shell still runs";
  // Status 0 stands for no HTTP reply at all.
  EXPECT_EQ(pending.get().status, 0) << "the interrupted page got an answer";
  // The shutdown sequence ran once, whole, after the page's look-ups.
  expect_shutdown_ran_once_last(agent, tools);
}

// The companion app is looked up on 8 ready devices at most, the first ones
// listed; of the others the page says that it did not look.
TEST_F(StatusPage, LooksUpTheCompanionOnEightReadyDevicesAtMost) {
  std::string plain = "List of devices attached\n";
  std::string detailed = "List of devices attached\n";
  std::vector<std::string> ready;
  // Eleven devices, DEV101 to DEV111, with DEV103 offline, leave ten ready. The first eight are
  // DEV101, DEV102 and DEV104 to DEV109. If the offline one used up a turn, DEV109 would go
  // unasked and its check would fail.
  for (int i = 1; i <= 11; ++i) {
    const std::string serial = "DEV" + std::to_string(100 + i);
    // The third device is offline: it is not asked and takes no one's turn.
    const std::string state = i == 3 ? "offline" : "device";
    if (state == "device") ready.push_back(serial);
    plain += serial + "\t" + state + "\n";
    detailed += serial + "               " + state + " usb:1-" + std::to_string(i) +
                " transport_id:" + std::to_string(i) + "\n";
  }
  const fs::path installed = tools.scratch() / "installed";
  write_file(installed, DUMPSYS_INSTALLED);
  fake_adb(plain + "\n", detailed + "\n", "cat " + shell_quote(installed.string()));
  Agent agent(tools);
  const HttpReply json = get("/status.json");
  ASSERT_EQ(json.status, 200);
  const HttpReply html = get("/");
  ASSERT_EQ(html.status, 200);

  for (std::size_t k = 0; k < ready.size(); ++k) {
    const std::string& serial = ready[k];
    const auto at = json.body.find(R"({"serial": ")" + serial + "\"");
    ASSERT_NE(at, std::string::npos) << serial;
    // Cuts from the serial to the first closing brace after "companion", which ends the companion
    // object. This holds as long as that object has no object nested in it and no brace in its
    // text.
    const std::string device =
        json.body.substr(at, json.body.find('}', json.body.find("\"companion\"", at)) - at);
    // k counts ready devices only: 0 to 7 are looked up, 8 and 9 (DEV110 and DEV111) carry the
    // note.
    if (k < 8) {
      expect_has(device, {R"("asked": true)", R"("installed": true, "version": "2.65")"}, serial);
    } else {
      expect_has(device,
                 {R"("companion": {"asked": false, "note": "not looked up: more than 8 ready )"
                  R"(devices")"},
                 serial);
      // The row runs from the cell with the serial to the next </tr>, so the note must stand in
      // this device's own row.
      const auto row = html.body.find("<td>" + serial + "</td>");
      ASSERT_NE(row, std::string::npos) << serial;
      expect_has(html.body.substr(row, html.body.find("</tr>", row) - row),
                 {"not looked up: more than 8 ready devices"}, serial + " on the page");
    }
  }
  // One look-up for each of the first 8, for each of the two requests.
  std::map<std::string, int> asked;
  for (const auto& call : tools.calls("adb")) {
    if (call.size() > 3 && call[0] == "-s" && call[3] == "dumpsys") ++asked[call[1]];
  }
  // Compared as a whole map, so an entry for DEV103, DEV110 or DEV111 fails just as a wrong count
  // does. Two each also shows that the second request asks afresh instead of reusing the first
  // one's answers.
  const std::map<std::string, int> expected = {{ready[0], 2}, {ready[1], 2}, {ready[2], 2},
                                               {ready[3], 2}, {ready[4], 2}, {ready[5], 2},
                                               {ready[6], 2}, {ready[7], 2}};
  EXPECT_EQ(asked, expected);
}

// A command that says more than 1 MiB is ended there, and its part of the
// page says so; the rest of the page is there as ever.
TEST_F(StatusPage, CommandThatSaysTooMuchIsEndedAndMarked) {
  const std::string pid_file = scratch("shell.pid");
  // The plain list names 100,000 devices (1.7 MB); the -l list does not.
  const fs::path plain = tools.scratch() / "plain-huge";
  const fs::path long_file = tools.scratch() / "long";
  write_file(long_file, LONG_LIST);
  const fs::path installed = tools.scratch() / "installed";
  write_file(installed, DUMPSYS_INSTALLED);
  // The case matches "$1 $2", so plain "devices" is 'devices ' with a trailing blank. The first
  // matching pattern wins, so '-s R58M123ABC' has to stand before -s*. Each device line is 17
  // bytes, 1,700,000 in all, against 1,048,576 for 1 MiB. After its 3,000,000 bytes the shell of
  // R58M123ABC sleeps, so it goes away in time only if it is ended.
  tools.fake_adb(
      "case \"$1 $2\" in\n"
      "  'devices ') awk 'BEGIN { print \"List of devices attached\"; for (i = 0; i < 100000; "
      "i++) printf \"DEV%06d\\tdevice\\n\", i }' ;;\n"
      "  'devices -l') cat " +
      shell_quote(long_file.string()) +
      " ;;\n"
      "  'version '*) echo 'Android Debug Bridge version 1.0.41' ;;\n"
      "  '-s R58M123ABC') echo $$ > " +
      shell_quote(pid_file) +
      "; head -c 3000000 /dev/zero | tr '\\0' x; exec sleep 60 ;;\n"
      "  -s*) cat " +
      shell_quote(installed.string()) +
      " ;;\n"
      "esac\nexit 0\n");
  tools.fake_script("run-emulator", "head -c 2000000 /dev/zero | tr '\\0' x\n");
  Agent agent(tools);
  const auto began = std::chrono::steady_clock::now();
  const HttpReply reply = get("/status.json");
  EXPECT_LT(std::chrono::steady_clock::now() - began, 7s) << "the page took too long";
  ASSERT_EQ(reply.status, 200);
  const std::string& json = reply.body;

  expect_has(json, {R"("devices": {"answered": false, "note": "said more than 1 MiB")"},
             "the plain device list");
  // The devices are still listed although the plain list failed, because the long list arrived
  // whole.
  const auto at = json.find(R"({"serial": "R58M123ABC")");
  ASSERT_NE(at, std::string::npos) << json.substr(0, 2000);
  expect_has(json.substr(at, 700), {R"("answered": false, "note": "said more than 1 MiB")"},
             "the package look-up");
  expect_has(json, {R"("emulator": {"answered": false, "note": "said more than 1 MiB")"},
             "run-emulator --check");
  expect_has(json, {R"("installed": true, "version": "2.65")"}, "the others answered");
  // Even one command's output up to the limit would exceed this ten times over, so the cut-off
  // text cannot have been put into the page.
  EXPECT_LT(json.size(), 100000u) << "the page carries what the commands said";

  ASSERT_FALSE(read_file(pid_file).empty());
  // Checked before the next request, which runs the same shell again and writes a new pid to the
  // file.
  const pid_t shell = std::stoi(read_file(pid_file));
  EXPECT_EQ(kill(shell, 0), -1) << "the adb shell that said too much still runs";

  const HttpReply page = get("/");
  // One wording for each of the three commands that went over: the device list, the package
  // look-up and the emulator check.
  expect_has(page.body,
             {"adb devices: said more than 1 MiB", "no answer: said more than 1 MiB",
              "run-emulator --check: said more than 1 MiB"},
             "the page");
}

}  // namespace
}  // namespace quorbel::testing
