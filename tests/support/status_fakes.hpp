// A fake adb for the status page's tests: it prints the plain and the -l
// device list, Debian's adb version lines, and answers `adb -s SERIAL shell
// dumpsys package …` as a test says.
#pragma once

#include <string>

#include "agent_fixture.hpp"
#include "files.hpp"
#include "tooling/commands/shell_quote.hpp"

namespace quorbel::testing {

// What a device answers for an installed companion app, version 2.65.
inline const std::string DUMPSYS_INSTALLED =
    "Packages:\n  Package [org.quorbel.companion] (4b1c):\n    versionName=2.65\n";

// `shell_body` is sh text run for `adb -s SERIAL …`, with $2 the serial.
inline void fake_status_adb(const ToolsFolder& tools, const std::string& plain,
                            const std::string& detailed, const std::string& shell_body) {
  const fs::path plain_file = tools.scratch() / "plain";
  const fs::path long_file = tools.scratch() / "long";
  write_file(plain_file, plain);
  write_file(long_file, detailed);
  // While the scratch file "devices-fail" is not empty, adb's lists fail as
  // when adb cannot reach its server.
  const fs::path fail_file = tools.scratch() / "devices-fail";
  tools.fake_adb(
      "case \"$1\" in\n"
      "  devices) if [ -s " +
      shell_quote(fail_file.string()) +
      " ]; then echo 'adb: cannot connect to daemon' >&2; exit 1; fi\n"
      "    if [ \"$2\" = -l ]; then cat " +
      shell_quote(long_file.string()) + "; else cat " + shell_quote(plain_file.string()) +
      "; fi ;;\n"
      "  version) printf 'Android Debug Bridge version 1.0.41\\nVersion "
      "29.0.6-debian\\nInstalled as /usr/lib/android-sdk/platform-tools/adb\\n' ;;\n"
      "  -s) " +
      shell_body +
      " ;;\n"
      "esac\nexit 0\n");
}

// A shell body that answers "installed, version 2.65" for `serial` alone.
inline std::string companion_installed_on(const ToolsFolder& tools, const std::string& serial) {
  const fs::path installed = tools.scratch() / "installed";
  write_file(installed, DUMPSYS_INSTALLED);
  return "if [ \"$2\" = " + shell_quote(serial) + " ]; then cat " +
         shell_quote(installed.string()) + "; fi";
}

}  // namespace quorbel::testing
