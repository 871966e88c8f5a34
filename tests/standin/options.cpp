/*
 * Turns the command line and the adb server port from the environment into an Options value.
 * parse_options walks the arguments once from left to right, while the helpers check number ranges
 * and split A:B values. What it cannot use ends in a UsageError, so the caller gets complete
 * settings or none. Repeating an option with a single value replaces the earlier value, whereas
 * --exit, --map and --package gather entries.
 */
#include "options.hpp"

#include <charconv>

namespace quorbel::standin {

namespace {

long number(std::string_view text, long low, long high, std::string_view what) {
  long value = 0;
  // from_chars stops at the first character that does not fit, so end has to reach the end of the
  // text: "55x" stops at the x and is refused. A number too large for long sets error instead of
  // wrapping.
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || error != std::errc() || end != text.data() + text.size() || value < low ||
      value > high) {
    throw UsageError(std::string(what) + " must be a number from " + std::to_string(low) + " to " +
                     std::to_string(high) + ", not \"" + std::string(text) + "\"");
  }
  return value;
}

uint16_t port(std::string_view text, std::string_view what) {
  // The range check comes first, so the cast loses nothing.
  return static_cast<uint16_t>(number(text, 1, 65535, what));
}

// "LEFT:RIGHT", split at the first colon.
std::pair<std::string_view, std::string_view> pair_of(std::string_view text,
                                                      std::string_view option) {
  // Later colons stay in the right half: "255:a:b" gives 255 and a:b, so patterns and versions may
  // contain them. A half may be empty; number() refuses it where a port or status is wanted. Both
  // halves are views into the caller's text.
  const auto colon = text.find(':');
  if (colon == std::string_view::npos) {
    throw UsageError(std::string(option) + " wants A:B, not \"" + std::string(text) + "\"");
  }
  return {text.substr(0, colon), text.substr(colon + 1)};
}

}  // namespace

std::string usage() {
  return "usage: quorbel-standin [options]\n"
         "  --console-port N|auto   console port (the adb transport is N+1; default 5554)\n"
         "  --adb-server-port N     adb server to announce to (default $ANDROID_ADB_SERVER_PORT "
         "or 5037)\n"
         "  --no-announce           do not tell the adb server about the device\n"
         "  --log FILE              append each shell command to FILE\n"
         "  --boot-delay MS         getprop sys.boot_completed says 1 only after MS\n"
         "  --exit STATUS:PATTERN   commands matching the glob end with STATUS\n"
         "  --map DEVICE:LOCAL      tcp:DEVICE streams go to 127.0.0.1:LOCAL\n"
         "  --avd NAME              the AVD name the console reports\n"
         "  --package NAME:VERSION  the package is installed with that versionName\n"
         "  --unauthorized          accept no host's key, as before USB debugging is allowed\n";
}

Options parse_options(const std::vector<std::string_view>& args, const char* server_port_env) {
  Options options;
  // Read before the arguments, so that --adb-server-port overrides it. An empty variable counts as
  // unset, but a malformed one throws even when the option is given too.
  if (server_port_env != nullptr && *server_port_env != '\0') {
    options.adb_server_port = port(server_port_env, "ANDROID_ADB_SERVER_PORT");
  }
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string_view option = args[i];
    // Moves i onto the value, so the loop does not read it as an option. It takes the next
    // argument whatever it looks like: after --log, the word --no-announce would become the file
    // name.
    const auto value = [&]() -> std::string_view {
      if (i + 1 >= args.size()) throw UsageError(std::string(option) + " wants a value");
      return args[++i];
    };
    if (option == "--console-port") {
      const std::string_view text = value();
      // The adb transport takes the next port.
      options.console_port =
          text == "auto"
              ? std::nullopt
              : std::optional<uint16_t>(static_cast<uint16_t>(number(text, 1, 65534, option)));
    } else if (option == "--adb-server-port") {
      options.adb_server_port = port(value(), option);
    } else if (option == "--no-announce") {
      options.announce = false;
    } else if (option == "--log") {
      options.log = std::string(value());
    } else if (option == "--boot-delay") {
      options.boot_delay = std::chrono::milliseconds(number(value(), 0, 3600000, option));
    } else if (option == "--exit") {
      const auto [status, pattern] = pair_of(value(), option);
      // The order of the command line is kept, because Responder uses the first rule that matches.
      options.exit_rules.push_back(
          {std::string(pattern), static_cast<int>(number(status, 0, 255, option))});
    } else if (option == "--map") {
      const auto [device, local] = pair_of(value(), option);
      // A device port given twice keeps the last mapping, and a package name below does the same
      // with its version.
      options.port_map[port(device, option)] = port(local, option);
    } else if (option == "--avd") {
      options.avd = std::string(value());
    } else if (option == "--package") {
      const auto [name, version] = pair_of(value(), option);
      options.packages[std::string(name)] = std::string(version);
    } else if (option == "--unauthorized") {
      options.unauthorized = true;
    } else {
      throw UsageError("unknown option \"" + std::string(option) + "\"");
    }
  }
  return options;
}

}  // namespace quorbel::standin
