#include "tooling/watch/track_link.hpp"

#include <sys/epoll.h>
#include <sys/socket.h>

#include <algorithm>
#include <array>
#include <cerrno>

#include "service/base/accounts.hpp"
#include "tooling/adb/adb_server.hpp"
#include "tooling/adb/adb_server_owner.hpp"
#include "tooling/adb/device_records.hpp"
#include "tooling/watch/watch_limits.hpp"

namespace quorbel {

namespace {

// "OKAY", four hex digits of length and four of version.
constexpr std::size_t VERSION_ANSWER_BYTES = 12;

// Whether adb's list holds a device that adb sees but has not settled with
// yet: "offline" while it connects, "authorizing" while it offers its keys,
// "connecting" on the way.
bool holds_unsettled_device(std::string_view list) {
  const auto records = parse_device_records(list);
  return std::any_of(records.begin(), records.end(), [](const DeviceRecord& record) {
    return record.state == "offline" || record.state == "authorizing" ||
           record.state == "connecting";
  });
}

// What is known of the server on `port` before a look.
AdbServerFact fact_of(std::uint16_t port) {
  AdbServerFact fact;
  fact.port = port;
  return fact;
}

}  // namespace

TrackLink::TrackLink(std::uint16_t port, std::optional<int> tools_version, uid_t account,
                     int epoll_fd, std::uint64_t tag)
    : port_(port),
      tools_version_(tools_version),
      account_(account),
      epoll_fd_(epoll_fd),
      tag_(tag) {
  server_.fact = fact_of(port);
}

TrackLink::~TrackLink() {
  stop(server_.finding);
}

void TrackLink::stop(ServerFinding finding) {
  if (connection_.get() >= 0) {
    epoll_ctl(epoll_fd_, EPOLL_CTL_DEL, connection_.get(), nullptr);
    connection_.close();
  }
  stage_ = Stage::IDLE;
  deadline_.reset();
  list_.reset();
  recheck_at_.reset();
  rechecks_left_ = 0;
  stream_ = TrackStream();
  answer_.clear();
  if (finding == ServerFinding::NONE) server_.fact = fact_of(port_);
  server_.finding = finding;
}

bool TrackLink::connect_as_ours() {
  Fd connection = connect_to_adb_server(port_, Clock::now() + SERVER_CONNECT_AT_MOST);
  if (connection.get() < 0) {
    stop(ServerFinding::NONE);
    return false;
  }
  // The list is that of the process that holds the server's end of this
  // very connection: another account's server is not asked anything.
  const std::optional<uid_t> owner =
      server_end_owner(connection.get(), Clock::now() + SERVER_OWNER_WITHIN);
  if (owner != account_) {
    stop(ServerFinding::OTHER_ACCOUNT);
    server_.fact = fact_of(port_);
    server_.fact.running = true;
    server_.fact.uid = owner;
    server_.fact.login = owner ? login_name(*owner) : std::string();
    return false;
  }
  connection_ = std::move(connection);
  server_.fact.running = true;
  server_.fact.uid = owner;
  server_.fact.login.clear();
  return true;
}

bool TrackLink::send_request(std::string_view request) {
  const std::string framed = adb_request(request);
  return send(connection_.get(), framed.data(), framed.size(), MSG_NOSIGNAL | MSG_DONTWAIT) ==
         static_cast<ssize_t>(framed.size());
}

void TrackLink::watch_connection() {
  epoll_event event{};
  event.events = EPOLLIN;
  event.data.u64 = tag_;
  epoll_ctl(epoll_fd_, EPOLL_CTL_ADD, connection_.get(), &event);
  deadline_ = Clock::now() + SERVER_ANSWER_WITHIN;
}

void TrackLink::start() {
  if (stage_ != Stage::IDLE || !tools_version_) return;
  if (!connect_as_ours()) return;
  if (!send_request("host:version")) return stop(ServerFinding::NONE);
  stage_ = Stage::VERSION;
  watch_connection();
}

bool TrackLink::on_ready(Clock::time_point now) {
  switch (stage_) {
    case Stage::VERSION:
      return read_version();
    case Stage::TRACKING:
      return read_lists(now);
    case Stage::IDLE:
      break;
  }
  return false;
}

bool TrackLink::read_version() {
  std::array<char, 64> buffer;
  for (;;) {
    const ssize_t got = recv(connection_.get(), buffer.data(), buffer.size(), MSG_DONTWAIT);
    if (got > 0) {
      answer_.append(buffer.data(), static_cast<std::size_t>(got));
      if (answer_.size() >= VERSION_ANSWER_BYTES) break;
      continue;
    }
    if (got < 0 && errno == EINTR) continue;
    if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return false;
    break;  // the server closed the connection, or it failed
  }
  const std::optional<int> version =
      parse_server_version(std::string_view(answer_).substr(0, VERSION_ANSWER_BYTES));
  if (!version) {
    stop(ServerFinding::NONE);
    return true;
  }
  if (*version != *tools_version_) {
    const AdbServerFact fact = server_.fact;
    stop(ServerFinding::OTHER_VERSION);
    server_.fact = fact;
    server_.fact.version = version;
    return true;
  }
  // host:version is answered once; the devices are tracked on a connection
  // of their own, whose server's end is looked up again.
  stop(ServerFinding::NONE);
  if (!connect_as_ours()) return true;
  server_.fact.version = version;
  if (!send_request("host:track-devices-l")) {
    stop(ServerFinding::NONE);
    return true;
  }
  stage_ = Stage::TRACKING;
  watch_connection();
  return true;
}

bool TrackLink::read_lists(Clock::time_point now) {
  std::array<char, 16384> buffer;
  std::size_t taken = 0;
  while (taken < TRACK_BYTES_PER_TURN) {
    const ssize_t got = recv(connection_.get(), buffer.data(), buffer.size(), MSG_DONTWAIT);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
    if (got <= 0) {
      // The server closed the connection (it stopped, or was killed by
      // another adb's client): no list until the next start().
      stop(ServerFinding::NONE);
      return true;
    }
    taken += static_cast<std::size_t>(got);
    stream_.feed(std::string_view(buffer.data(), static_cast<std::size_t>(got)));
    if (stream_.stage() == TrackStream::Stage::ENDED) {
      stop(ServerFinding::NONE);
      return true;
    }
  }
  bool changed = false;
  if (stream_.stage() == TrackStream::Stage::LISTS && server_.finding != ServerFinding::OURS) {
    server_.finding = ServerFinding::OURS;
    deadline_.reset();
    changed = true;
  }
  if (auto list = stream_.take_list(); list && list != list_) {
    list_ = std::move(list);
    plan_rechecks(now);
    changed = true;
  }
  return changed;
}

void TrackLink::plan_rechecks(Clock::time_point now) {
  if (list_ && holds_unsettled_device(*list_)) {
    rechecks_left_ = OFFLINE_RECHECKS;
    recheck_at_ = now + OFFLINE_RECHECK_FIRST;
  } else {
    rechecks_left_ = 0;
    recheck_at_.reset();
  }
}

bool TrackLink::recheck(Clock::time_point now) {
  recheck_at_.reset();
  --rechecks_left_;
  // Over a connection of its own, whose server's end must be the agent's
  // account's too; the tracked list stands when it does not answer.
  const ServerList asked =
      adb_server_list(port_, "host:devices-l", account_, Clock::now() + SERVER_OWNER_WITHIN);
  bool changed = false;
  if (asked.owner == account_ && asked.text && asked.text != list_) {
    list_ = asked.text;
    changed = true;
  }
  if (list_ && holds_unsettled_device(*list_) && rechecks_left_ > 0) {
    recheck_at_ = now + OFFLINE_RECHECK_FIRST * (1 << (OFFLINE_RECHECKS - rechecks_left_));
  }
  return changed;
}

std::optional<TrackLink::Clock::time_point> TrackLink::deadline() const {
  if (deadline_ && recheck_at_) return std::min(*deadline_, *recheck_at_);
  return deadline_ ? deadline_ : recheck_at_;
}

bool TrackLink::on_time(Clock::time_point now) {
  if (deadline_ && now >= *deadline_) {
    stop(ServerFinding::NONE);
    return true;
  }
  if (recheck_at_ && now >= *recheck_at_ && stage_ == Stage::TRACKING) return recheck(now);
  return false;
}

}  // namespace quorbel
