// The benchmark's measuring tool: a keep-alive HTTP client, the bare spawn of
// the agent's device-list command, a start-up timer, a wake-up counter, a
// CPU sampler, the status page's CPU per look-up and crowds of connections
// (crowd.cpp, flood.cpp, crowded.cpp). bench/run drives it; each subcommand
// prints NAME=VALUE words on one line, or says on standard error what went
// wrong and exits 1.
#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "crowd.hpp"
#include "http_head.hpp"
#include "service/base/locations.hpp"
#include "tooling/commands/commands.hpp"
#include "tooling/commands/fd.hpp"

extern char** environ;

namespace {

using quorbel::Fd;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// Every wait on the agent or a command ends after this long.
constexpr auto IO_LIMIT = 30s;

struct Failure : std::runtime_error {
  using std::runtime_error::runtime_error;
};

[[noreturn]] void fail(const std::string& what) {
  throw Failure(what);
}

[[noreturn]] void fail_errno(const std::string& what) {
  fail(what + ": " + std::strerror(errno));
}

double micros(Clock::duration d) {
  return std::chrono::duration<double, std::micro>(d).count();
}

// Mean, median and 99th percentile (nearest rank) of the samples, in µs.
std::string summary(std::vector<double> samples) {
  if (samples.empty()) fail("no samples");
  std::sort(samples.begin(), samples.end());
  double total = 0;
  for (const double s : samples) total += s;
  const auto rank = [&](double p) {
    const auto index = static_cast<std::size_t>(std::ceil(p * samples.size())) - 1;
    return samples[std::min(index, samples.size() - 1)];
  };
  char text[200];
  std::snprintf(text, sizeof text, "count=%zu mean_us=%.1f p50_us=%.1f p99_us=%.1f", samples.size(),
                total / samples.size(), rank(0.50), rank(0.99));
  return text;
}

unsigned long number(const std::string& text, const char* what) {
  try {
    std::size_t used = 0;
    const unsigned long value = std::stoul(text, &used);
    if (used == text.size()) return value;
  } catch (const std::exception&) {
  }
  fail(std::string("not a number for ") + what + ": " + text);
}

sockaddr_in loopback(unsigned short port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return address;
}

struct HttpReply {
  int status = 0;
  std::map<std::string, std::string> headers;  // names in lower case
  std::string body;
};

// One HTTP/1.1 connection to 127.0.0.1, kept open from request to request.
class Connection {
 public:
  // Connects; returns false when nothing listens on the port.
  bool open(unsigned short port) {
    fd_ = Fd(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (fd_.get() < 0) fail_errno("socket");
    const int on = 1;
    setsockopt(fd_.get(), IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    timeval limit{std::chrono::duration_cast<std::chrono::seconds>(IO_LIMIT).count(), 0};
    setsockopt(fd_.get(), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    setsockopt(fd_.get(), SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
    const sockaddr_in address = loopback(port);
    if (connect(fd_.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
      if (errno == ECONNREFUSED) return false;
      fail_errno("connect");
    }
    port_ = port;
    buffer_.clear();
    return true;
  }
  void close() { fd_.close(); }

  // GETs PATH and reads the reply; with `raw`, also its bytes as they came.
  HttpReply get(const std::string& path, std::string* raw = nullptr) {
    const std::string request =
        "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port_) + "\r\n\r\n";
    for (std::size_t sent = 0; sent < request.size();) {
      const ssize_t n = send(fd_.get(), request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
      if (n < 0) fail_errno("send");
      sent += static_cast<std::size_t>(n);
    }
    std::size_t head_end;
    while ((head_end = buffer_.find("\r\n\r\n")) == std::string::npos) receive();
    const auto head =
        quorbel::testing::parse_http_head(std::string_view(buffer_).substr(0, head_end));
    if (!head) fail("not an HTTP/1.x reply: " + buffer_.substr(0, buffer_.find('\n')));
    if (head->headers.count("transfer-encoding") != 0) fail("chunked replies are not read here");
    HttpReply reply{head->status, head->headers, {}};
    const std::size_t length = head->content_length;
    const std::string head_bytes = raw != nullptr ? buffer_.substr(0, head_end + 4) : "";
    buffer_.erase(0, head_end + 4);
    while (buffer_.size() < length) receive();
    if (raw != nullptr) *raw = head_bytes + buffer_.substr(0, length);
    reply.body = buffer_.substr(0, length);
    buffer_.erase(0, length);
    return reply;
  }

 private:
  void receive() {
    char chunk[65536];
    const ssize_t n = recv(fd_.get(), chunk, sizeof chunk, 0);
    if (n < 0) fail_errno("recv");
    if (n == 0) fail("the server closed the connection");
    buffer_.append(chunk, static_cast<std::size_t>(n));
  }

  Fd fd_;
  unsigned short port_ = 0;
  std::string buffer_;
};

void expect_reply(const HttpReply& reply, const std::string& path, const std::string& expect) {
  if (reply.status != 200) fail(path + " answered " + std::to_string(reply.status));
  if (reply.body.find(expect) == std::string::npos) {
    fail(path + " answered without \"" + expect + "\": " + reply.body);
  }
}

// port-free PORT: nothing listens on 127.0.0.1:PORT and it can be bound.
int port_free(unsigned short port) {
  Fd probe(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  const int on = 1;
  setsockopt(probe.get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  const sockaddr_in address = loopback(port);
  if (bind(probe.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    std::cerr << "127.0.0.1:" << port << " is taken by another program (" << std::strerror(errno)
              << ")\n";
    return 1;
  }
  return 0;
}

// wait-ready PORT PATH SECONDS: waits until PATH answers 200.
int wait_ready(unsigned short port, const std::string& path, unsigned long seconds) {
  const auto deadline = Clock::now() + std::chrono::seconds(seconds);
  while (Clock::now() < deadline) {
    Connection connection;
    if (connection.open(port) && connection.get(path).status == 200) return 0;
    std::this_thread::sleep_for(5ms);
  }
  std::cerr << "127.0.0.1:" << port << path << " did not answer within " << seconds << " s\n";
  return 1;
}

// reply PORT PATH: the status, the headers that say what the reply is (not
// Date, Server, Connection, which describe the server) sorted, and the body.
int show_reply(unsigned short port, const std::string& path) {
  Connection connection;
  if (!connection.open(port)) fail("nothing listens on port " + std::to_string(port));
  const HttpReply reply = connection.get(path);
  std::cout << "status " << reply.status << '\n';
  for (const auto& [name, value] : reply.headers) {
    if (name != "date" && name != "server" && name != "connection") {
      std::cout << name << ": " << value << '\n';
    }
  }
  std::cout << "body " << reply.body << '\n';
  return 0;
}

// raw-reply PORT PATH: the reply's bytes as the server sent them, head and
// body, on standard output.
int raw_reply(unsigned short port, const std::string& path) {
  Connection connection;
  if (!connection.open(port)) fail("nothing listens on port " + std::to_string(port));
  std::string raw;
  if (connection.get(path, &raw).status != 200) fail(path + " did not answer 200");
  std::cout.write(raw.data(), static_cast<std::streamsize>(raw.size()));
  return 0;
}

// requests PORT PATH COUNT PER_CONNECTION EXPECT: COUNT GETs one after the
// other, a new connection every PER_CONNECTION requests; each must answer 200
// with EXPECT in its body. Prints the time per request.
int requests(unsigned short port, const std::string& path, unsigned long count,
             unsigned long per_connection, const std::string& expect) {
  if (per_connection == 0) fail("PER_CONNECTION must be at least 1");
  std::vector<double> samples;
  samples.reserve(count);
  Connection connection;
  for (unsigned long i = 0; i < count; ++i) {
    if (i % per_connection == 0) {
      connection.close();
      if (!connection.open(port)) fail("nothing listens on port " + std::to_string(port));
    }
    const auto start = Clock::now();
    const HttpReply reply = connection.get(path);
    samples.push_back(micros(Clock::now() - start));
    expect_reply(reply, path, expect);
  }
  std::cout << summary(std::move(samples)) << '\n';
  return 0;
}

// spawn TOOLS COUNT EXPECT: COUNT times what the agent's device check runs,
// bare: posix_spawn of /bin/sh -c with the very line the agent builds for the
// tools folder TOOLS, its output read through a pipe to the end, then waited
// for. The output must hold EXPECT.
int spawn(const std::string& tools, unsigned long count, const std::string& expect) {
  std::string line = quorbel::commands::list_devices(quorbel::tool_paths(tools));
  char shell_name[] = "sh";
  char option[] = "-c";
  char* argv[] = {shell_name, option, line.data(), nullptr};
  std::vector<double> samples;
  samples.reserve(count);
  std::string output;
  char chunk[65536];
  for (unsigned long i = 0; i < count; ++i) {
    output.clear();
    const auto start = Clock::now();
    int ends[2];
    if (pipe2(ends, O_CLOEXEC) != 0) fail_errno("pipe2");
    Fd read_end(ends[0]);
    Fd write_end(ends[1]);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, write_end.get(), STDOUT_FILENO);
    pid_t pid = 0;
    const int error = posix_spawn(&pid, "/bin/sh", &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    if (error != 0) fail(std::string("posix_spawn /bin/sh: ") + std::strerror(error));
    write_end.close();
    for (;;) {
      const ssize_t n = read(read_end.get(), chunk, sizeof chunk);
      if (n == 0) break;
      if (n < 0) {
        if (errno == EINTR) continue;
        fail_errno("read");
      }
      output.append(chunk, static_cast<std::size_t>(n));
    }
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
      if (errno != EINTR) fail_errno("waitpid");
    }
    samples.push_back(micros(Clock::now() - start));
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) fail("the command failed: " + line);
    if (output.find(expect) == std::string::npos) fail("the command's output lacks " + expect);
  }
  std::cout << summary(std::move(samples)) << '\n';
  return 0;
}

// Context switches so far of each thread of the process, by thread id.
std::map<long, unsigned long> switches_by_thread(long pid) {
  std::map<long, unsigned long> result;
  const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
  DIR* dir = opendir(tasks.c_str());
  if (dir == nullptr) fail_errno("cannot read " + tasks);
  while (const dirent* entry = readdir(dir)) {
    if (entry->d_name[0] == '.') continue;
    std::ifstream status(tasks + "/" + entry->d_name + "/status");
    unsigned long sum = 0;
    bool seen = false;
    for (std::string line; std::getline(status, line);) {
      for (const char* key : {"voluntary_ctxt_switches:", "nonvoluntary_ctxt_switches:"}) {
        if (line.rfind(key, 0) == 0) {
          sum += std::stoul(line.substr(std::strlen(key)));
          seen = true;
        }
      }
    }
    if (seen) result[std::stol(entry->d_name)] = sum;  // a thread that ended meanwhile is left out
  }
  closedir(dir);
  return result;
}

// idle PID SECONDS [PORT]: the context switches of all the process's threads
// over SECONDS while nothing talks to it. With PORT, one keep-alive connection
// is open throughout, after one /ping/ over it, as a browser leaves one.
int idle(long pid, unsigned long seconds, unsigned short port) {
  Connection connection;
  if (port != 0) {
    if (!connection.open(port)) fail("nothing listens on port " + std::to_string(port));
    expect_reply(connection.get("/ping/"), "/ping/", "\"OK\"");
  }
  std::this_thread::sleep_for(300ms);  // lets the reply's thread settle back into its wait
  const auto before = switches_by_thread(pid);
  std::this_thread::sleep_for(std::chrono::seconds(seconds));
  const auto after = switches_by_thread(pid);
  unsigned long switches = 0;
  for (const auto& [tid, count] : after) {
    const auto it = before.find(tid);
    switches += it == before.end() ? count : count - it->second;
  }
  unsigned long ended = 0;
  for (const auto& [tid, count] : before) ended += after.count(tid) == 0 ? 1 : 0;
  std::cout << "switches=" << switches << " threads_before=" << before.size()
            << " threads_after=" << after.size() << " threads_ended=" << ended << '\n';
  return 0;
}

// Waits up to `limit` for the child to end; returns its raw status, or -1.
int wait_child(pid_t pid, std::chrono::milliseconds limit) {
  const auto deadline = Clock::now() + limit;
  for (;;) {
    int status = 0;
    const pid_t done = waitpid(pid, &status, WNOHANG);
    if (done == pid) return status;
    if (done < 0 && errno != EINTR) fail_errno("waitpid");
    if (Clock::now() > deadline) return -1;
    std::this_thread::sleep_for(1ms);
  }
}

// startup AGENT PORT COUNT LOG: COUNT times, the time from posix_spawn of
// AGENT to the first 200 reply to /ping/ on PORT; after each, SIGINT and a
// wait for its end. Its output goes to LOG. The caller holds the port lock.
int startup(const std::string& agent, unsigned short port, unsigned long count,
            const std::string& log) {
  std::vector<double> samples;
  std::string program = agent;
  char* argv[] = {program.data(), nullptr};
  for (unsigned long i = 0; i < count; ++i) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, log.c_str(),
                                     O_WRONLY | O_CREAT | O_APPEND, 0644);
    posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
    pid_t pid = 0;
    const auto start = Clock::now();
    const int error = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    if (error != 0) fail("cannot start " + agent + ": " + std::strerror(error));
    bool answered = false;
    const auto deadline = start + 10s;
    while (!answered && Clock::now() < deadline) {
      Connection connection;
      if (connection.open(port)) {
        expect_reply(connection.get("/ping/"), "/ping/", "\"OK\"");
        answered = true;
      } else {
        std::this_thread::sleep_for(50us);
      }
    }
    const double took = micros(Clock::now() - start);
    kill(pid, SIGINT);
    int status = wait_child(pid, 20s);
    if (status == -1) {
      kill(pid, SIGKILL);
      wait_child(pid, 20s);
      fail("the agent did not end within 20 s of SIGINT");
    }
    if (!answered) fail("the agent did not answer /ping/ within 10 s; see " + log);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
      fail("the agent ended with raw status " + std::to_string(status) + "; see " + log);
    }
    samples.push_back(took);
  }
  std::cout << summary(std::move(samples)) << '\n';
  return 0;
}

// cpu PGRP: CPU clock ticks so far: of the whole machine (busy and total, from
// /proc/stat) and of process group PGRP (each member's own time plus that of
// its children it has reaped).
int cpu(long group) {
  std::ifstream stat("/proc/stat");
  std::string label;
  stat >> label;
  unsigned long long busy = 0, total = 0;
  for (int field = 0; field < 8; ++field) {
    unsigned long long ticks = 0;
    stat >> ticks;
    total += ticks;
    if (field != 3 && field != 4) busy += ticks;  // idle and iowait are not busy
  }
  unsigned long long ours = 0;
  DIR* proc = opendir("/proc");
  if (proc == nullptr) fail_errno("cannot read /proc");
  while (const dirent* entry = readdir(proc)) {
    if (entry->d_name[0] < '0' || entry->d_name[0] > '9') continue;
    std::ifstream file(std::string("/proc/") + entry->d_name + "/stat");
    std::string text;
    if (!std::getline(file, text)) continue;
    const auto close_paren = text.rfind(')');
    if (close_paren == std::string::npos) continue;
    std::istringstream fields(text.substr(close_paren + 2));
    std::vector<std::string> f;  // f[0] is field 3 (state)
    for (std::string word; fields >> word && f.size() < 15;) f.push_back(word);
    if (f.size() < 15 || std::stol(f[2]) != group) continue;
    for (int i = 11; i <= 14; ++i) ours += std::stoull(f[i]);  // utime stime cutime cstime
  }
  closedir(proc);
  std::cout << "busy=" << busy << " total=" << total << " group=" << ours << '\n';
  return 0;
}

// Clock ticks the process has used so far: its own user and system time and
// that of the children it has reaped (fields 14 to 17 of /proc/PID/stat).
unsigned long long process_ticks(long pid) {
  std::ifstream file("/proc/" + std::to_string(pid) + "/stat");
  std::string text;
  if (!std::getline(file, text)) fail("cannot read /proc/" + std::to_string(pid) + "/stat");
  const auto close_paren = text.rfind(')');
  if (close_paren == std::string::npos) fail("cannot read /proc/" + std::to_string(pid) + "/stat");
  std::istringstream fields(text.substr(close_paren + 2));
  std::vector<std::string> f;  // f[0] is field 3 (state)
  for (std::string word; fields >> word && f.size() < 15;) f.push_back(word);
  if (f.size() < 15) fail("/proc/" + std::to_string(pid) + "/stat is short");
  unsigned long long ticks = 0;
  for (int i = 11; i <= 14; ++i) ticks += std::stoull(f[i]);  // utime stime cutime cstime
  return ticks;
}

// status-cpu PORT PID COUNT INTERVAL_MS: COUNT GETs of /status.json, one every
// INTERVAL_MS as the status page asks, each over a fresh connection; the CPU
// time the agent (PID) and the children it reaped used meanwhile, in ms per
// request.
int status_cpu(unsigned short port, long pid, unsigned long count, unsigned long interval_ms) {
  if (count == 0) fail("COUNT must be at least 1");
  const double tick_ms = 1000.0 / static_cast<double>(sysconf(_SC_CLK_TCK));
  std::vector<double> samples;
  const unsigned long long before = process_ticks(pid);
  auto next = Clock::now();
  for (unsigned long i = 0; i < count; ++i) {
    std::this_thread::sleep_until(next);
    next += std::chrono::milliseconds(interval_ms);
    Connection connection;
    if (!connection.open(port)) fail("nothing listens on port " + std::to_string(port));
    const auto start = Clock::now();
    expect_reply(connection.get("/status.json"), "/status.json", "\"devices\"");
    samples.push_back(micros(Clock::now() - start));
  }
  // The last look-up's children are reaped before its reply is written.
  const unsigned long long after = process_ticks(pid);
  char text[120];
  std::snprintf(text, sizeof text, " cpu_ms_per_request=%.2f cpu_ms=%.0f",
                static_cast<double>(after - before) * tick_ms / static_cast<double>(count),
                static_cast<double>(after - before) * tick_ms);
  std::cout << summary(std::move(samples)) << text << '\n';
  return 0;
}

int usage() {
  std::cerr << "usage: quorbel-bench-probe port-free PORT\n"
               "       quorbel-bench-probe wait-ready PORT PATH SECONDS\n"
               "       quorbel-bench-probe reply PORT PATH\n"
               "       quorbel-bench-probe raw-reply PORT PATH\n"
               "       quorbel-bench-probe requests PORT PATH COUNT PER_CONNECTION EXPECT\n"
               "       quorbel-bench-probe spawn TOOLS COUNT EXPECT\n"
               "       quorbel-bench-probe idle PID SECONDS [PORT]\n"
               "       quorbel-bench-probe startup AGENT PORT COUNT LOG\n"
               "       quorbel-bench-probe cpu PGRP\n"
               "       quorbel-bench-probe status-cpu PORT PID COUNT INTERVAL_MS\n"
               "       quorbel-bench-probe hold PORT PID COUNT PINGS\n"
               "       quorbel-bench-probe slow PORT COUNT SECONDS\n"
               "       quorbel-bench-probe hangups PORT PID PATH COUNT WAIT_MS\n"
               "       quorbel-bench-probe flood PORT PID PATH COUNT EXPECT SECONDS\n"
               "       quorbel-bench-probe crowded-ping PORT UID SILENT RATE SECONDS\n";
  return 2;
}

unsigned short port_number(const std::string& text) {
  const unsigned long port = number(text, "the port");
  if (port == 0 || port > 65535) fail("not a port: " + text);
  return static_cast<unsigned short>(port);
}

}  // namespace

int main(int argc, char** argv) {
  signal(SIGPIPE, SIG_IGN);
  const std::vector<std::string> args(argv + 1, argv + argc);
  const auto is = [&](const char* name, std::size_t operands) {
    return !args.empty() && args[0] == name && args.size() == operands + 1;
  };
  try {
    if (is("port-free", 1)) return port_free(port_number(args[1]));
    if (is("wait-ready", 3)) {
      return wait_ready(port_number(args[1]), args[2], number(args[3], "SECONDS"));
    }
    if (is("reply", 2)) return show_reply(port_number(args[1]), args[2]);
    if (is("raw-reply", 2)) return raw_reply(port_number(args[1]), args[2]);
    if (is("requests", 5)) {
      return requests(port_number(args[1]), args[2], number(args[3], "COUNT"),
                      number(args[4], "PER_CONNECTION"), args[5]);
    }
    if (is("spawn", 3)) return spawn(args[1], number(args[2], "COUNT"), args[3]);
    if (is("idle", 2) || is("idle", 3)) {
      return idle(static_cast<long>(number(args[1], "PID")), number(args[2], "SECONDS"),
                  args.size() == 4 ? port_number(args[3]) : 0);
    }
    if (is("startup", 4)) {
      return startup(args[1], port_number(args[2]), number(args[3], "COUNT"), args[4]);
    }
    if (is("cpu", 1)) return cpu(static_cast<long>(number(args[1], "PGRP")));
    if (is("status-cpu", 4)) {
      return status_cpu(port_number(args[1]), static_cast<long>(number(args[2], "PID")),
                        number(args[3], "COUNT"), number(args[4], "INTERVAL_MS"));
    }
    if (is("hold", 4)) {
      return quorbel::bench::hold(port_number(args[1]), static_cast<long>(number(args[2], "PID")),
                                  number(args[3], "COUNT"), number(args[4], "PINGS"));
    }
    if (is("slow", 3)) {
      return quorbel::bench::slow(port_number(args[1]), number(args[2], "COUNT"),
                                  number(args[3], "SECONDS"));
    }
    if (is("hangups", 5)) {
      return quorbel::bench::hangups(port_number(args[1]),
                                     static_cast<long>(number(args[2], "PID")), args[3],
                                     number(args[4], "COUNT"), number(args[5], "WAIT_MS"));
    }
    if (is("flood", 6)) {
      return quorbel::bench::flood(port_number(args[1]), static_cast<long>(number(args[2], "PID")),
                                   args[3], number(args[4], "COUNT"), args[5],
                                   number(args[6], "SECONDS"));
    }
    if (is("crowded-ping", 5)) {
      return quorbel::bench::crowded_ping(port_number(args[1]), number(args[2], "UID"),
                                          number(args[3], "SILENT"), number(args[4], "RATE"),
                                          number(args[5], "SECONDS"));
    }
    return usage();
  } catch (const std::exception& failure) {
    std::cerr << "quorbel-bench-probe " << (args.empty() ? "" : args[0]) << ": " << failure.what()
              << '\n';
    return 1;
  }
}
