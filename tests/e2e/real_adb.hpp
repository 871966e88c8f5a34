// Real adb against the stand-in emulator: an adb server of the test's own,
// the stand-in as a process of the test, and loopback helpers.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "command.hpp"
#include "ports.hpp"

namespace quorbel::testing {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

bool port_listening(uint16_t port);

// Writes the bytes to 127.0.0.1:port and reads as many back; what came back.
std::string round_trip(uint16_t port, const std::string& bytes);

std::vector<std::string> file_lines(const fs::path& path);

// The process is gone (or a zombie that only waits to be reaped).
bool process_gone(pid_t pid);

// An adb server of this test alone: its own port, HOME and TMPDIR, in a
// temporary folder. Ends the server (adb kill-server) whatever happened.
class AdbSandbox {
 public:
  AdbSandbox();
  ~AdbSandbox();
  AdbSandbox(const AdbSandbox&) = delete;
  AdbSandbox& operator=(const AdbSandbox&) = delete;

  uint16_t port() const { return port_; }
  const fs::path& dir() const { return root_; }
  // ANDROID_ADB_SERVER_PORT, HOME and TMPDIR for everything that runs adb.
  std::vector<std::string> env() const;
  // The shipped adb wrapper with these arguments.
  CommandResult adb(const std::vector<std::string>& args) const;
  // The serials `adb devices` lists in the "device" state.
  std::vector<std::string> devices() const;
  // Waits until `adb devices` lists the serial as a device (or, with
  // `present` false, not at all).
  bool wait_for_device(const std::string& serial, bool present = true,
                       std::chrono::milliseconds limit = 20s) const;

 private:
  fs::path root_;
  uint16_t port_;
};

// The stand-in emulator, started by the test.
class Standin {
 public:
  // `args` go after --log (the commands log in `dir`); `env` is added to
  // this process's environment. Waits until it listens.
  Standin(const fs::path& dir, const std::vector<std::string>& args,
          const std::vector<std::string>& env);
  ~Standin();
  Standin(const Standin&) = delete;
  Standin& operator=(const Standin&) = delete;

  pid_t pid() const { return pid_; }
  uint16_t console_port() const { return console_port_; }
  std::string serial() const { return "emulator-" + std::to_string(console_port_); }
  // The shell commands it was sent, in order.
  std::vector<std::string> commands() const { return file_lines(log_); }
  std::string err() const;
  std::optional<int> stop(int signal_number, std::chrono::milliseconds limit = 10s);
  std::optional<int> wait(std::chrono::milliseconds limit = 10s);

 private:
  fs::path log_;
  fs::path out_;
  fs::path err_;
  pid_t pid_ = -1;
  bool ended_ = false;
  int status_ = 0;
  uint16_t console_port_ = 0;
};

}  // namespace quorbel::testing
