#include "tooling/watch/device_watch.hpp"

#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <system_error>

#include "service/base/accounts.hpp"
#include "tooling/commands/fd.hpp"
#include "tooling/status/status_facts.hpp"
#include "tooling/status/usb_bus.hpp"
#include "tooling/watch/desk_look.hpp"
#include "tooling/watch/device_requests.hpp"
#include "tooling/watch/notice_policy.hpp"
#include "tooling/watch/track_link.hpp"
#include "tooling/watch/uevent_socket.hpp"
#include "tooling/watch/watch_limits.hpp"

namespace quorbel {

namespace {

using Clock = std::chrono::steady_clock;

// What each descriptor in the watch's epoll is.
enum Tag : std::uint64_t { UEVENTS = 1, REQUESTS = 2, TRACK = 3 };

Fd made(int fd, const char* what) {
  if (fd < 0) throw std::system_error(errno, std::generic_category(), what);
  return Fd(fd);
}

void watch_for_reading(int epoll_fd, int fd, Tag tag) {
  epoll_event event{};
  event.events = EPOLLIN;
  event.data.u64 = tag;
  if (epoll_ctl(epoll_fd, EPOLL_CTL_ADD, fd, &event) != 0) {
    throw std::system_error(errno, std::generic_category(), "epoll_ctl");
  }
}

bool server_problem(const DeskNeed& need) {
  return need.problem == DeskProblem::ADB_SERVER_OTHER_VERSION ||
         need.problem == DeskProblem::ADB_SERVER_OTHER_ACCOUNT;
}

}  // namespace

struct DeviceWatch::Parts {
  explicit Parts(WatchConfig given)
      : config(std::move(given)),
        epoll(made(epoll_create1(EPOLL_CLOEXEC), "epoll_create1")),
        requests(made(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK), "eventfd")),
        track(config.adb_port, config.adb_version, config.account, epoll.get(), TRACK) {}

  // The bus as it is now: read once the uevents of a plug have settled.
  void read_bus() {
    bus = read_usb_bus(config.usb_devices_root, config.usb_nodes_root,
                       Clock::now() + USB_LOOK_UP_AT_MOST);
  }

  // What the desktop shows, from what is known now; the needs it tells of
  // stand from `now`.
  void look(Clock::time_point now) {
    DeskFacts facts;
    facts.bus = bus;
    facts.adb_list = track.list();
    facts.server = track.server();
    facts.tools_version = config.adb_version;
    facts.agent_uid = config.account;
    if (facts.server.finding == ServerFinding::OTHER_ACCOUNT) {
      if (!agent_login) agent_login = login_name(config.account);
      facts.agent_login = *agent_login;
    }
    seen = desk_look(facts);
    // The adb server's problems are told of while a phone is plugged in: the
    // notice is for a phone that is not ready.
    std::vector<DeskNeed> needs = seen.state.needs;
    if (!seen.phone_plugged) std::erase_if(needs, &server_problem);
    policy.update(now, needs);
  }

  std::optional<Clock::time_point> burst_end() const {
    if (!burst_first) return std::nullopt;
    return std::min(*burst_last + UEVENT_QUIET, *burst_first + UEVENT_BURST_AT_MOST);
  }

  WatchConfig config;
  Fd epoll;
  UeventSocket uevents;
  Fd requests;
  TrackLink track;
  UsbBus bus;
  DeskLook seen;
  NoticePolicy policy;
  std::vector<Notice> notices;
  // The first and the last uevent of a burst whose look is still to come.
  std::optional<Clock::time_point> burst_first;
  std::optional<Clock::time_point> burst_last;
  std::optional<Clock::time_point> page_asked;
  std::optional<std::string> agent_login;  // looked up once, when words need it
};

DeviceWatch::DeviceWatch(WatchConfig config) : parts_(std::make_unique<Parts>(std::move(config))) {
  Parts& p = *parts_;
  // The socket listens before the bus is read: a plug in between is heard.
  if (p.uevents.fd() >= 0) watch_for_reading(p.epoll.get(), p.uevents.fd(), UEVENTS);
  watch_for_reading(p.epoll.get(), p.requests.get(), REQUESTS);
  add_request_listener(p.requests.get());
  p.read_bus();
  p.track.start();
  // A phone plugged in as the agent starts counts as plugged in now.
  p.look(Clock::now());
}

DeviceWatch::~DeviceWatch() {
  remove_request_listener(parts_->requests.get());
}

int DeviceWatch::fd() const {
  return parts_->epoll.get();
}

void DeviceWatch::process(Clock::time_point now) {
  Parts& p = *parts_;
  bool changed = false;
  bool asked = false;
  std::array<epoll_event, 4> ready;
  const int count = epoll_wait(p.epoll.get(), ready.data(), static_cast<int>(ready.size()), 0);
  for (int i = 0; i < count; ++i) {
    switch (ready[static_cast<std::size_t>(i)].data.u64) {
      case UEVENTS: {
        const UeventsRead read = p.uevents.read();
        if (read.usb || read.lost) {
          if (!p.burst_first) p.burst_first = now;
          p.burst_last = now;
        }
        break;
      }
      case REQUESTS: {
        std::uint64_t requests = 0;
        asked = read(p.requests.get(), &requests, sizeof requests) == sizeof requests;
        break;
      }
      case TRACK:
        changed = p.track.on_ready(now) || changed;
        break;
      default:
        break;
    }
  }
  changed = p.track.on_time(now) || changed;
  if (asked) {
    // The page's device endpoints ran adb: a server of the agent's may run
    // now. A connection that tracks the devices already stays.
    p.page_asked = now;
    p.track.start();
    changed = true;
  }
  if (const auto end = p.burst_end(); end && now >= *end) {
    p.burst_first.reset();
    p.burst_last.reset();
    p.read_bus();
    changed = true;
  }
  if (changed) p.look(now);
  const std::vector<DeskNeed> due = p.policy.due(now, p.page_asked, p.config.session_active);
  if (!due.empty()) p.notices.push_back(notice_of(due));
}

std::optional<Clock::time_point> DeviceWatch::next_wake() const {
  const Parts& p = *parts_;
  std::optional<Clock::time_point> wake;
  for (const auto& at : {p.burst_end(), p.track.deadline(), p.policy.next_wake(p.page_asked)}) {
    if (at && (!wake || *at < *wake)) wake = at;
  }
  return wake;
}

const DeskState& DeviceWatch::state() const {
  return parts_->seen.state;
}

const std::string& DeviceWatch::uevent_problem() const {
  return parts_->uevents.problem();
}

std::vector<Notice> DeviceWatch::take_notices() {
  return std::exchange(parts_->notices, {});
}

}  // namespace quorbel
