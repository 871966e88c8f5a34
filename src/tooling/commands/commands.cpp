#include "tooling/commands/commands.hpp"

#include <initializer_list>

#include "config.hpp"
#include "tooling/commands/shell_quote.hpp"

namespace quorbel::commands {

namespace {

// The quoted tool path, then each word after a single blank. Words are shell
// text as they stand: fixed words, or an already quoted serial. The shell
// replaces itself with the tool, so that ending the shell ends the tool.
std::string line(std::string_view tool, std::initializer_list<std::string_view> words) {
  std::string text = "exec " + shell_quote(tool);
  for (const auto word : words) {
    text += ' ';
    text += word;
  }
  return text;
}

}  // namespace

std::string list_devices(const ToolPaths& tools) {
  return line(tools.ADB, {"devices"});
}

std::string list_devices_long(const ToolPaths& tools) {
  return line(tools.ADB, {"devices", "-l"});
}

std::string adb_version(const ToolPaths& tools) {
  return line(tools.ADB, {"version"});
}

std::string describe_package(const ToolPaths& tools, std::string_view serial,
                             std::string_view package) {
  return line(tools.ADB,
              {"-s", shell_quote(serial), "shell", "dumpsys", "package", shell_quote(package)});
}

std::string forward_port(const ToolPaths& tools, std::string_view serial) {
  return line(tools.ADB, {"-s", shell_quote(serial), "forward", "tcp:8001", "tcp:8001"});
}

std::string press_menu_key(const ToolPaths& tools, std::string_view serial) {
  return line(tools.ADB, {"-s", shell_quote(serial), "shell", "input", "keyevent", "82"});
}

std::string start_companion(const ToolPaths& tools, std::string_view serial) {
  return line(tools.ADB, {"-s", shell_quote(serial), "shell", "am", "start", "-a",
                          "android.intent.action.VIEW", "-n", config::COMPANION_COMPONENT, "--ez",
                          "rundirect", "true"});
}

std::string kill_adb_server(const ToolPaths& tools) {
  return line(tools.ADB, {"kill-server"});
}

std::string kill_emulator(const ToolPaths& tools) {
  return line(tools.KILL_EMULATOR, {});
}

std::string run_emulator(const ToolPaths& tools) {
  return line(tools.RUN_EMULATOR, {});
}

std::string reset_emulator(const ToolPaths& tools) {
  return line(tools.RESET_EMULATOR, {});
}

std::string check_emulator(const ToolPaths& tools) {
  return line(tools.RUN_EMULATOR, {"--check"});
}

}  // namespace quorbel::commands
