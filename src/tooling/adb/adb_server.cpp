/*
 * Talks to the adb server on the loopback port over plain sockets, each exchange on a connection
 * of its own. Both exchanges go the same way: connect, find whose server it is, send a framed
 * request, read until the answer is complete, then parse the bytes. One absolute deadline is
 * handed from step to step, so no step gets a fresh allowance. The version query merely reports
 * the owner, while the list query sends nothing unless the owner is the account asked for.
 */
#include "tooling/adb/adb_server.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdio>

#include "service/base/accounts.hpp"
#include "service/sockets/socket_holder.hpp"
#include "service/sockets/tcp_table.hpp"
#include "tooling/adb/adb_server_owner.hpp"
#include "tooling/commands/bounded_read.hpp"

namespace quorbel {

namespace {

using Clock = std::chrono::steady_clock;

// The whole text must be hex digits: "0029" gives 41, while "", "00g9" and "0x29" give none.
std::optional<unsigned long> hex_number(std::string_view text) {
  unsigned long value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, 16);
  if (error != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
  return value;
}

// A socket for connect_loopback; -1 when none can be made.
Fd loopback_socket() {
  // Non-blocking, so that connect returns at once and the wait for it can end at the deadline.
  return Fd(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
}

// Connects `fd` to 127.0.0.1:`port` before the deadline.
bool connect_loopback(int fd, std::uint16_t port, Clock::time_point deadline) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  int connected = connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  // EINPROGRESS only means that connecting goes on. The socket turns writable on failure as well
  // as on success, so SO_ERROR has to tell which. When the wait runs out, `connected` keeps its
  // -1.
  if (connected != 0 && errno == EINPROGRESS && wait_for(fd, POLLOUT, deadline)) {
    int error = 0;
    socklen_t size = sizeof error;
    getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size);
    connected = error == 0 ? 0 : -1;
  }
  return connected == 0;
}

}  // namespace

std::uint16_t adb_server_port(const char* variable) {
  if (variable == nullptr) return ADB_DEFAULT_PORT;
  const std::string_view text(variable);
  unsigned value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // "5038" gives 5038; "", "0", "5038x" and "70000" all fall back to the default.
  if (error != std::errc() || end != text.data() + text.size() || value == 0 || value > 65535) {
    return ADB_DEFAULT_PORT;
  }
  return static_cast<std::uint16_t>(value);
}

std::string adb_request(std::string_view text) {
  // Room for four digits and the NUL, so the text may have at most 65535 bytes. "host:version" has
  // 12 and becomes "000chost:version".
  char length[5];
  std::snprintf(length, sizeof length, "%04zx", text.size());
  return std::string(length) + std::string(text);
}

std::optional<int> parse_server_version(std::string_view reply) {
  if (reply.size() != 12 || reply.substr(0, 4) != "OKAY" || reply.substr(4, 4) != "0004") {
    return std::nullopt;
  }
  const auto version = hex_number(reply.substr(8, 4));
  if (!version) return std::nullopt;
  return static_cast<int>(*version);
}

std::optional<int> client_version(std::string_view version_line) {
  constexpr std::string_view PREFIX = "Android Debug Bridge version 1.0.";
  const std::size_t at = version_line.find(PREFIX);
  if (at == std::string_view::npos) return std::nullopt;
  std::string_view rest = version_line.substr(at + PREFIX.size());
  int version = 0;
  // Parsing stops at the first character that is no digit, so whatever follows the number on the
  // line does no harm; only a missing number gives none.
  const auto [end, error] = std::from_chars(rest.data(), rest.data() + rest.size(), version);
  if (error != std::errc() || end == rest.data()) return std::nullopt;
  return version;
}

AdbServerFact look_at_adb_server(std::uint16_t port, std::chrono::milliseconds limit) {
  AdbServerFact fact;
  fact.port = port;
  const auto deadline = Clock::now() + limit;
  const Fd socket_fd = loopback_socket();
  if (socket_fd.get() < 0) {
    fact.problem = "cannot make a socket";
    return fact;
  }
  if (!connect_loopback(socket_fd.get(), port, deadline)) {
    fact.problem = "no adb server runs";
    return fact;
  }
  // Set on the connection alone: a program that is not adb counts as running too, and `problem`
  // then says why there is no version.
  fact.running = true;
  if (const auto listener = find_loopback_listener(port)) {
    fact.uid = static_cast<uid_t>(listener->uid);
    fact.login = login_name(*fact.uid);
    fact.holder = socket_holder(listener->inode, deadline);
  }
  const std::string request = adb_request("host:version");
  if (send(socket_fd.get(), request.data(), request.size(), MSG_NOSIGNAL) !=
      static_cast<ssize_t>(request.size())) {
    fact.problem = "it took no request";
    return fact;
  }
  // "OKAY", four hex digits of length and four of version: 12 bytes.
  std::string reply;
  // What the read returns is not needed: a reply cut short by the deadline fails the parser's
  // exact size check and leaves the version empty.
  bounded_read(socket_fd.get(), reply,
               {.deadline = deadline,
                .complete = [](const std::string& text) { return text.size() >= 12; }});
  fact.version = parse_server_version(reply);
  if (!fact.version) {
    fact.problem = reply.empty() ? "it did not answer in time" : "its answer is not adb's";
  }
  return fact;
}

std::optional<std::string> parse_server_list(std::string_view reply) {
  if (reply.size() < 8 || reply.substr(0, 4) != "OKAY") return std::nullopt;
  const auto length = hex_number(reply.substr(4, 4));
  // The length must match exactly. "OKAY0000" is a valid empty list, not none.
  if (!length || reply.size() - 8 != *length) return std::nullopt;
  return std::string(reply.substr(8));
}

std::string device_list_text(std::string_view list) {
  return std::string(DEVICE_LIST_HEADER) + std::string(list.substr(0, list.find('\0'))) + "\n";
}

Fd connect_to_adb_server(std::uint16_t port, Clock::time_point deadline) {
  Fd connection = loopback_socket();
  // Closing here leaves callers one test for both failures, no socket and no connection: get()
  // below 0.
  if (connection.get() >= 0 && !connect_loopback(connection.get(), port, deadline)) {
    connection.close();
  }
  return connection;
}

ServerList adb_server_list(std::uint16_t port, std::string_view request, uid_t account,
                           Clock::time_point deadline) {
  ServerList answer;
  const Fd connection = connect_to_adb_server(port, deadline);
  if (connection.get() < 0) return answer;
  answer.connected = true;
  // The list is that of the process that holds the server's end of this very
  // connection: another account's server is not even asked.
  answer.owner = server_end_owner(connection.get(), deadline);
  // An owner that could not be told is an empty optional, which never equals an account, so it
  // ends here as well.
  if (answer.owner != account) return answer;
  const std::string framed = adb_request(request);
  if (send(connection.get(), framed.data(), framed.size(), MSG_NOSIGNAL) !=
      static_cast<ssize_t>(framed.size())) {
    return answer;
  }
  // The answer is read until its framed length is there (four hex digits
  // bound it to 64 KiB) or the server closes the connection.
  std::string reply;
  const auto complete = [](const std::string& text) {
    if (text.size() < 8) return false;
    const auto length = hex_number(std::string_view(text).substr(4, 4));
    // With "0016" as length the answer is complete at 8 + 22 = 30 bytes. A length that is not hex
    // also ends the reading, as no size could then be waited for; parse_server_list rejects such a
    // reply.
    return !length || text.size() >= 8 + *length;
  };
  bounded_read(connection.get(), reply, {.deadline = deadline, .complete = complete});
  if (const auto list = parse_server_list(reply)) answer.text = device_list_text(*list);
  return answer;
}

}  // namespace quorbel
