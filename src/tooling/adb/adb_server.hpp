// The adb server that runs now, as adb's own clients see it: its version,
// asked over adb's wire protocol ("host:version", which changes nothing), and
// the account and program that hold its port, read from /proc (nothing of it
// is run).
// When its version is not that of the tools folder's adb, every adb command
// kills that server and starts its own, and the other adb does the same in
// turn: devices come and go.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "tooling/commands/fd.hpp"

namespace quorbel {

inline constexpr std::uint16_t ADB_DEFAULT_PORT = 5037;

// ANDROID_ADB_SERVER_PORT as adb reads it (a port number), else 5037.
std::uint16_t adb_server_port(const char* variable);

// The request for the server's version, as adb frames it: four hex digits of
// length, then the text.
std::string adb_request(std::string_view text);

// The server's answer to "host:version": "OKAY", four hex digits of length,
// then the version as four hex digits ("OKAY00040029" is 41). None for
// anything else.
std::optional<int> parse_server_version(std::string_view reply);

// The protocol version of an adb client from the first line of `adb version`
// ("Android Debug Bridge version 1.0.41" is 41); none when it says no such.
std::optional<int> client_version(std::string_view version_line);

struct AdbServerFact {
  std::uint16_t port = ADB_DEFAULT_PORT;
  bool running = false;        // something accepted a connection on the port
  std::optional<int> version;  // what it answered to host:version
  std::string problem;         // why no version: "did not answer in time", ...
  std::string holder;          // "PROGRAM (pid N)" when this user may see it
  // The account the server runs as (the uid of its listening socket), and its
  // login name ("" when it has none); no uid when no listener shows.
  std::optional<uid_t> uid;
  std::string login;
};

// Asks the server on 127.0.0.1:`port`, waiting at most `limit` in all.
AdbServerFact look_at_adb_server(std::uint16_t port, std::chrono::milliseconds limit);

// What adb prints before a device list; the server's own list has none.
inline constexpr std::string_view DEVICE_LIST_HEADER = "List of devices attached\n";

// The list in the server's answer to "host:devices" or "host:devices-l":
// "OKAY", four hex digits of length, then that many bytes. None for "FAIL"
// (with a length and a message), for an answer that ends short and for
// anything else.
std::optional<std::string> parse_server_list(std::string_view reply);

// The list as `adb devices` prints it: the header line, then the list as far
// as its first NUL byte, then a line ending.
std::string device_list_text(std::string_view list);

// A TCP socket connected to 127.0.0.1:`port` before `deadline`; it holds -1
// when nothing there took the connection.
Fd connect_to_adb_server(std::uint16_t port, std::chrono::steady_clock::time_point deadline);

// One device list asked of the server, and whose server gave it.
struct ServerList {
  bool connected = false;  // something on the port took the connection
  // The account of the server's end of the connection, looked up before the
  // request; none when it could not be told.
  std::optional<uid_t> owner;
  // The list as `adb devices` prints it; none when nothing answered with a
  // list, or when the request was not sent because the owner is not the
  // account asked for.
  std::optional<std::string> text;
};

// Asks the server on 127.0.0.1:`port` for `request` ("host:devices" or
// "host:devices-l") over a connection of its own, until `deadline`, when the
// server's end of that connection is `account`'s. Starts no server.
ServerList adb_server_list(std::uint16_t port, std::string_view request, uid_t account,
                           std::chrono::steady_clock::time_point deadline);

}  // namespace quorbel
