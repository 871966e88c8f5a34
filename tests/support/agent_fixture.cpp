/*
 * Runs the agent binary as a real process for tests and observes it from outside. ToolsFolder lays
 * out a temporary folder with a copy of the agent and fake tools that record their arguments;
 * Agent starts the program there, sends its output to files in the scratch folder and reaps it at
 * the end. Tests then talk to it over HTTP or a plain socket on one fixed port and read back the
 * recorded calls. Because that port is shared, PortLock has to be taken before an agent starts, as
 * its probe fails on a port in use. The ToolsFolder must outlive its Agents, whose output files
 * lie inside it.
 */
#include "agent_fixture.hpp"

#include <arpa/inet.h>
#include <curl/curl.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "accounts.hpp"
#include "banner.hpp"
#include "files.hpp"
#include "process.hpp"
#include "tooling/commands/shell_quote.hpp"

namespace quorbel::testing {

namespace {

// PortLock spells this number out in its lock file's name and in its error message, so those
// change along with it.
constexpr int PORT = 8004;

// Each call goes into a file of its own, named by the time so that a listing
// sorts them in the order they came; the arguments stand NUL-separated.
std::string recorder(const fs::path& calls_dir) {
  // Quoted for the shell, so that a temporary folder with a space in its path stays one word in
  // the script.
  const std::string dir = shell_quote(calls_dir.string());
  return "#!/bin/sh\n"
         "call_file=" +
         dir +
         "/$(date +%s%N)-$$\n"
         "for arg in \"$@\"; do printf '%s\\0' \"$arg\"; done > \"$call_file\"\n";
}

}  // namespace

ToolsFolder::ToolsFolder(const std::string& name) {
  std::string pattern = (fs::temp_directory_path() / "quorbel-test-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  // mkdtemp has replaced the X's in place, so pattern now holds the real folder name.
  root_ = pattern;
  dir_ = root_ / name;
  scratch_ = root_ / "scratch";
  fs::create_directories(dir_ / "from-Android-SDK" / "platform-tools");
  fs::create_directories(scratch_);
  fs::copy_file(QUORBEL_AGENT_BINARY, agent());
}

ToolsFolder::~ToolsFolder() {
  // The error code overload keeps a failed removal from throwing out of the destructor.
  std::error_code ignored;
  fs::remove_all(root_, ignored);
}

void ToolsFolder::write_script(const std::string& relative, const std::string& body) const {
  write_program(dir_ / relative, body);
}

// The recorder comes before the body, so a call is on record even when the body exits early or
// hangs.
void ToolsFolder::fake_adb(const std::string& body) const {
  fs::create_directories(scratch_ / "adb.calls");
  write_script("from-Android-SDK/platform-tools/adb", recorder(scratch_ / "adb.calls") + body);
}

void ToolsFolder::fake_script(const std::string& name, const std::string& body) const {
  fs::create_directories(scratch_ / (name + ".calls"));
  write_script(name, recorder(scratch_ / (name + ".calls")) + body);
}

void ToolsFolder::real_adb_wrapper() const {
  write_script("from-Android-SDK/platform-tools/adb",
               read_file(fs::path(QUORBEL_SCRIPTS_DIR) / "adb"));
}

// Makes the folder usable for an agent that runs as uid. Call it after fake_adb() and
// fake_script(): they create the folders for recorded calls, and one created later would still
// belong to the test's own account, so that the fakes could not write there.
void ToolsFolder::open_to(uid_t uid) const {
  // mkdtemp creates the folder for its owner alone (0700); this widens it to 0755 so that the
  // other account can enter it.
  fs::permissions(root_, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                             fs::perms::others_read | fs::perms::others_exec);
  const auto give = [uid](const fs::path& path) {
    if (chown(path.c_str(), uid, uid) != 0) {
      throw std::runtime_error("cannot give " + path.string() + " to uid " + std::to_string(uid));
    }
  };
  give(scratch_);
  for (const auto& entry : fs::recursive_directory_iterator(scratch_)) give(entry.path());
}

// Returns one argument list per call, oldest first; a tool that was never faked or never called
// gives an empty list.
std::vector<std::vector<std::string>> ToolsFolder::calls(const std::string& tool) const {
  std::vector<fs::path> files;
  const fs::path dir = scratch_ / (tool + ".calls");
  if (fs::exists(dir)) {
    for (const auto& entry : fs::directory_iterator(dir)) files.push_back(entry.path());
  }
  std::sort(files.begin(), files.end());
  std::vector<std::vector<std::string>> result;
  for (const auto& file : files) {
    const std::string text = read_file(file);
    std::vector<std::string> args;
    std::size_t start = 0;
    // Each NUL ends one argument, so empty arguments survive. For "kill-server\0" the first search
    // finds 11 and yields one argument; the next starts at 12 and finds no more. A call without
    // arguments leaves an empty file and so an empty list.
    for (std::size_t end; (end = text.find('\0', start)) != std::string::npos; start = end + 1) {
      args.push_back(text.substr(start, end - start));
    }
    result.push_back(std::move(args));
  }
  return result;
}

// The lookup is exact and collect_header() stores names in lower case, so ask for "content-type".
// A missing header and an empty one both give an empty string.
std::string HttpReply::header(const std::string& name) const {
  const auto it = headers.find(name);
  return it == headers.end() ? std::string() : it->second;
}

namespace {

size_t collect_body(char* data, size_t size, size_t count, void* target) {
  // Curl may deliver a body in several chunks, hence the append. Returning any other count than
  // was offered would make it abort the transfer.
  static_cast<std::string*>(target)->append(data, size * count);
  return size * count;
}

size_t collect_header(char* data, size_t size, size_t count, void* target) {
  std::string line(data, size * count);
  auto& headers = *static_cast<std::map<std::string, std::string>*>(target);
  if (line.rfind("HTTP/", 0) == 0) headers.clear();  // a new response (after 100 Continue)
  const auto colon = line.find(':');
  // "Content-Type: text/html\r\n" is stored as "content-type" with the value "text/html". The
  // blank line that ends the headers has no colon and is skipped; when a name repeats, its last
  // value stays.
  if (colon != std::string::npos) {
    std::string name = line.substr(0, colon);
    std::transform(name.begin(), name.end(), name.begin(), ::tolower);
    std::string value = line.substr(colon + 1);
    value.erase(0, value.find_first_not_of(' '));
    while (!value.empty() && (value.back() == '\n' || value.back() == '\r')) value.pop_back();
    headers[name] = value;
  }
  return size * count;
}

}  // namespace

HttpReply http(const std::string& method, const std::string& path,
               const std::vector<std::string>& headers, const std::string& body,
               std::chrono::milliseconds timeout) {
  // A static local, so the global set-up runs once, on the first request of the process.
  static const bool initialised = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
  if (!initialised) throw std::runtime_error("curl_global_init failed");
  HttpReply reply;
  CURL* curl = curl_easy_init();
  if (curl == nullptr) throw std::runtime_error("curl_easy_init failed");
  const std::string url = "http://127.0.0.1:" + std::to_string(PORT) + path;
  curl_slist* header_list = nullptr;
  for (const auto& header : headers) header_list = curl_slist_append(header_list, header.c_str());
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  // Without this, curl would collapse "/../" and "/./" before sending, and the agent would never
  // see such a path.
  curl_easy_setopt(curl, CURLOPT_PATH_AS_IS, 1L);
  // Ignores proxy settings from the environment, which could otherwise divert requests meant for
  // the local agent.
  curl_easy_setopt(curl, CURLOPT_NOPROXY, "*");
  curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, method.c_str());
  // A reply to HEAD has no body even when it states a length; without this option curl would wait
  // for one.
  if (method == "HEAD") curl_easy_setopt(curl, CURLOPT_NOBODY, 1L);
  if (method == "POST" || !body.empty()) {
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.c_str());
    // An explicit size lets a body contain NUL bytes. Curl does not copy the body, so it has to
    // stay alive until the transfer is done.
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE, static_cast<long>(body.size()));
    curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, method.c_str());
  }
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, header_list);
  curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(timeout.count()));
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &collect_body);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &reply.body);
  curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, &collect_header);
  curl_easy_setopt(curl, CURLOPT_HEADERDATA, &reply.headers);
  if (curl_easy_perform(curl) == CURLE_OK) {
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &reply.status);
  } else {
    // A failed transfer, a timeout included, does not throw: it returns a fresh HttpReply, without
    // the headers or body that had arrived before the failure. Agent's constructor relies on this
    // while it polls an agent that does not listen yet.
    reply = HttpReply{};
  }
  curl_slist_free_all(header_list);
  curl_easy_cleanup(curl);
  return reply;
}

int connect_to_agent() {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) throw std::runtime_error("socket failed");
  return connect_to_agent(fd);
}

// Takes over fd: it is closed when the connect fails, and otherwise handed back for the caller to
// close. A socket made by another account can be passed in here.
int connect_to_agent(int fd) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(PORT);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    close(fd);
    throw std::runtime_error("cannot connect to the agent");
  }
  return fd;
}

// Waits for as long as another test process holds the lock. The kernel drops the lock when its
// holder dies, and O_CLOEXEC keeps started programs from inheriting the descriptor and holding it
// longer.
PortLock::PortLock() {
  fd_ = open((fs::temp_directory_path() / "quorbel-agent-port-8004.lock").c_str(),
             O_RDWR | O_CREAT | O_CLOEXEC, 0666);
  if (fd_ < 0) throw std::runtime_error("cannot open the port lock file");
  while (flock(fd_, LOCK_EX) != 0) {
    if (errno != EINTR) throw std::runtime_error("cannot lock the port lock file");
  }
  const int probe = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const int on = 1;
  // Connections left in TIME_WAIT by an earlier agent would otherwise make the bind fail; a live
  // listener still does.
  setsockopt(probe, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(PORT);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const bool free = bind(probe, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  // Saved at once, because close() may overwrite errno.
  const int cause = errno;
  close(probe);
  if (!free) {
    // The destructor does not run for an object whose constructor throws, so the lock is released
    // here.
    flock(fd_, LOCK_UN);
    close(fd_);
    throw std::runtime_error(
        "127.0.0.1:8004 is taken by another program (" + std::string(std::strerror(cause)) +
        "): the agent tests need this port free. Stop whatever listens there (an agent you "
        "started?) and run them again.");
  }
}

PortLock::~PortLock() {
  flock(fd_, LOCK_UN);
  close(fd_);
}

Agent::Agent(const ToolsFolder& tools) : Agent(tools, Options{tools.agent(), {}, {}, true}) {}

Agent::Agent(const ToolsFolder& tools, Options options) {
  static std::atomic<int> count{0};
  // The counter gives each Agent of the process its own output files, even when several share one
  // tools folder.
  const int number = ++count;
  out_file_ = tools.scratch() / ("agent-" + std::to_string(number) + ".out");
  err_file_ = tools.scratch() / ("agent-" + std::to_string(number) + ".err");
  if (options.program.empty()) options.program = tools.agent();

  std::vector<std::string> argv = {options.program.string()};
  // setpriv replaces itself with the program, so the process id stays the agent's own and signals
  // reach it directly.
  if (options.account) argv = as_account(*options.account, argv);
  // No session bus unless the test gives one: an agent of the tests shows
  // nothing on the desktop of whoever runs them.
  std::vector<std::string> env = options.extra_env;
  // If extra_env holds "XDG_RUNTIME_DIR=/tmp/x", that entry stays and only an empty
  // DBUS_SESSION_BUS_ADDRESS is added. Comparing with the "=" included avoids a match on a longer
  // variable name.
  for (const std::string name : {"DBUS_SESSION_BUS_ADDRESS", "XDG_RUNTIME_DIR"}) {
    const bool given = std::any_of(env.begin(), env.end(), [&](const std::string& entry) {
      return entry.starts_with(name + "=");
    });
    if (!given) env.push_back(name + "=");
  }
  pid_ = start_program(
      argv, out_file_, err_file_,
      {.env = env, .working_dir = options.working_dir, .output_fd = options.output_fd});

  if (!options.wait_until_serving) return;
  // The wait also ends when the process dies, so a failed start is reported promptly; the check
  // below tells the two outcomes apart.
  const bool serving = eventually([&] { return !running() || get("/ping/").status == 200; });
  if (!serving || !running()) {
    throw std::runtime_error("the agent did not start serving; its standard error: " + err());
  }
}

// Asks with SIGTERM first, so that the agent can run its shutdown, and kills it only after ten
// seconds. The last wait reaps the process.
Agent::~Agent() {
  if (ended_) return;
  if (!stop(SIGTERM, 10s)) {
    kill(pid_, SIGKILL);
    wait(10s);
  }
}

// More than a query: it reaps a finished child and records its status. A second waitpid for the
// same child would fail, and the id could by then belong to another process, so ended_ stops both
// further waits and signals. An exit with code 3 is stored as 3, a death by SIGKILL as -9.
bool Agent::running() {
  if (ended_) return false;
  int raw = 0;
  const pid_t done = waitpid(pid_, &raw, WNOHANG);
  if (done == pid_) {
    ended_ = true;
    exit_status_ = WIFEXITED(raw) ? WEXITSTATUS(raw) : -WTERMSIG(raw);
    return false;
  }
  return true;
}

std::optional<int> Agent::wait(std::chrono::milliseconds limit) {
  if (!eventually([&] { return !running(); }, limit)) return std::nullopt;
  return exit_status_;
}

// For an agent that has already ended, no signal is sent and the recorded status is returned. An
// empty result means it was still running at the limit.
std::optional<int> Agent::stop(int signal_number, std::chrono::milliseconds limit) {
  if (running()) kill(pid_, signal_number);
  return wait(limit);
}

std::string Agent::out() const {
  return read_file(out_file_);
}
// Cuts out the first line that holds this note, together with its newline, so tests can compare
// the rest; whole_err() keeps it. From the lines "a", the note and "b", what remains is "a\nb\n".
// A note on the first or on an unfinished last line is handled too.
std::string Agent::err() const {
  std::string text = whole_err();
  const auto note = text.find("only root's programs may use it");
  if (note != std::string::npos) {
    const auto before = text.rfind('\n', note);
    const std::size_t start = before == std::string::npos ? 0 : before + 1;
    const auto end = text.find('\n', note);
    text.erase(start, end == std::string::npos ? std::string::npos : end + 1 - start);
  }
  return text;
}

std::string Agent::whole_err() const {
  return read_file(err_file_);
}

std::vector<std::string> Agent::out_lines() const {
  std::vector<std::string> lines;
  std::istringstream text(out());
  for (std::string line; std::getline(text, line);) lines.push_back(line);
  return lines;
}

// Searches the whole output from its start, so text printed before this call counts as well.
bool Agent::wait_for_out(const std::string& text, std::chrono::milliseconds limit) const {
  return eventually([&] { return out().find(text) != std::string::npos; }, limit);
}

std::string url_encode(const std::string& text) {
  static constexpr char HEX[] = "0123456789ABCDEF";
  std::string out;
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    // The unescaped set is that of JavaScript's encodeURIComponent: "a b/c" becomes "a%20b%2Fc".
    // NUL needs its own test, since strchr would find the string's terminator and let it through
    // unescaped.
    if (std::isalnum(byte) || (c != '\0' && std::strchr("-_.!~*'()", c) != nullptr)) {
      out += c;
    } else {
      out += '%';
      out += HEX[byte >> 4];
      out += HEX[byte & 0xf];
    }
  }
  return out;
}

namespace {

// After the banner, "Killed emulator" then "Killed adb", and nothing else;
// the kill script ran once.
void expect_shutdown_lines(const Agent& agent, const ToolsFolder& tools) {
  EXPECT_EQ(after_banner(agent.out_lines()), (Lines{"Killed emulator", "Killed adb"}))
      << agent.out();
  EXPECT_EQ(tools.calls("kill-emulator").size(), 1u);
}

}  // namespace

// Stricter than expect_shutdown_ran_once_last(): the kill-server call must be the only adb call of
// the whole run.
void expect_shutdown_ran_once(const Agent& agent, const ToolsFolder& tools) {
  expect_shutdown_lines(agent, tools);
  EXPECT_EQ(tools.calls("adb"), (std::vector<std::vector<std::string>>{{"kill-server"}}));
}

void expect_shutdown_ran_once_last(const Agent& agent, const ToolsFolder& tools) {
  expect_shutdown_lines(agent, tools);
  const auto calls = tools.calls("adb");
  const std::vector<std::string> kill_server = {"kill-server"};
  // Returns from this function when there are no calls, since back() on an empty vector is
  // undefined.
  ASSERT_FALSE(calls.empty());
  EXPECT_EQ(calls.back(), kill_server) << "adb ran after the shutdown sequence";
  EXPECT_EQ(std::count(calls.begin(), calls.end(), kill_server), 1);
}

std::vector<std::string> denying_lookups(const std::string& denied) {
  // A sanitizer's runtime would want to come first among the libraries.
  const char* asan = std::getenv("ASAN_OPTIONS");
  // A caller's ASAN_OPTIONS is kept and extended: "x=1" becomes "x=1:verify_asan_link_order=0".
  return {std::string("LD_PRELOAD=") + QUORBEL_DENY_LOOKUPS_LIBRARY,
          "QUORBEL_DENY_LOOKUPS=" + denied,
          std::string("ASAN_OPTIONS=") + (asan ? std::string(asan) + ":" : "") +
              "verify_asan_link_order=0"};
}

// The check runs at least once, even with a limit of zero. The limit is tested only between
// checks, so a slow check can overrun it by its own duration.
bool eventually(const std::function<bool()>& check, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    if (check()) return true;
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(10ms);
  }
}

}  // namespace quorbel::testing
