#include "tooling/commands/error_lines.hpp"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <functional>
#include <iterator>
#include <mutex>
#include <thread>
#include <vector>

#include "service/base/console.hpp"
#include "service/base/small_thread.hpp"
#include "tooling/commands/system_failure.hpp"

namespace quorbel {

namespace {

// What the drain thread needs: it only waits and writes lines.
constexpr std::size_t DRAIN_STACK_BYTES = 256 * 1024;

constexpr auto NONE = std::string_view::npos;

// Where `echoed` first appears whole in `text` at or after `from`; NONE when
// it does not, or when it is empty. Boyer-Moore: a value of thousands of
// bytes within a line of thousands more costs about the line's length.
std::size_t find_echo(std::string_view text, std::size_t from, std::string_view echoed) {
  if (echoed.empty() || from >= text.size()) return NONE;
  const auto found = std::search(text.begin() + static_cast<std::ptrdiff_t>(from), text.end(),
                                 std::boyer_moore_searcher(echoed.begin(), echoed.end()));
  return found == text.end() ? NONE : static_cast<std::size_t>(found - text.begin());
}

// `piece` made fit for the console, each whole appearance of `echoed` in it
// escaped alone, as console_safe escapes the value itself.
std::string escaped(std::string_view piece, std::string_view echoed) {
  std::string out;
  for (std::size_t at; (at = find_echo(piece, 0, echoed)) != NONE;) {
    out += console_safe(piece.substr(0, at));
    out += console_safe(echoed);
    piece.remove_prefix(at + echoed.size());
  }
  out += console_safe(piece);
  return out;
}

}  // namespace

ErrorLines::ErrorLines(std::string echoed)
    : echoed_(std::move(echoed)), echo_ends_lines_(echoed_.find('\n') != std::string::npos) {}

// Writes a line, in pieces of at most ERROR_LINE_MOST bytes.
void ErrorLines::write_line(std::string_view line) const {
  do {
    const std::string_view piece = line.substr(0, ERROR_LINE_MOST);
    complain(escaped(piece, echoed_));
    line.remove_prefix(piece.size());
  } while (!line.empty());
}

ErrorLines::Read ErrorLines::read_from(int fd) {
  char chunk[16 * 1024];
  for (;;) {
    const ssize_t got = read(fd, chunk, sizeof chunk);
    if (got > 0) {
      add({chunk, static_cast<std::size_t>(got)});
      return Read::SOME;
    }
    if (got < 0 && errno == EINTR) continue;
    if (got < 0 && errno == EAGAIN) return Read::NONE_NOW;
    // The end, or a pipe that cannot be read: what came is written all the same.
    flush();
    return Read::END;
  }
}

void ErrorLines::add(std::string_view bytes) {
  // A line longer than may be held is written before more of it is taken.
  while (!bytes.empty()) {
    const std::size_t room = ERROR_LINE_MOST + 2 - pending_.size();
    const std::size_t taken = std::min(room, bytes.size());
    pending_.append(bytes.substr(0, taken));
    bytes.remove_prefix(taken);
    write_ended_lines(false);
  }
}

void ErrorLines::flush() {
  write_ended_lines(true);
  if (pending_.empty()) return;
  write_line(pending_);
  pending_.clear();
}

void ErrorLines::write_ended_lines(bool all) {
  // As much as may be held: what is held back is decided now.
  all = all || pending_.size() > ERROR_LINE_MOST;
  const std::size_t echo_size = echo_ends_lines_ ? echoed_.size() : 0;
  const std::string_view echo = echo_ends_lines_ ? std::string_view(echoed_) : std::string_view();
  std::size_t start = 0;  // where the line looked at begins
  std::size_t from = 0;   // where its ending is looked for
  std::size_t echo_at = find_echo(pending_, 0, echo);
  for (std::size_t end; (end = pending_.find('\n', from)) != std::string::npos;) {
    while (echo_at != NONE && echo_at + echo_size <= end) {
      echo_at = find_echo(pending_, echo_at + echo_size, echo);
    }
    if (echo_at != NONE && echo_at <= end) {
      // The value's own line feed: the line goes on past the value.
      from = echo_at + echo_size;
      continue;
    }
    // The value may be coming with this line feed in it: wait for the rest.
    if (!all && end + echo_size > pending_.size()) break;
    std::string_view line(pending_.data() + start, end - start);
    if (line.ends_with('\r')) line.remove_suffix(1);
    write_line(line);
    start = from = end + 1;
  }
  pending_.erase(0, start);
  // Cut a line that has grown too long, unless all that is past the bound is
  // a carriage return whose line feed may come next; a value that the cut
  // would part goes whole to the next line.
  const bool may_end_next = pending_.size() == ERROR_LINE_MOST + 1 && pending_.back() == '\r';
  if (pending_.size() > ERROR_LINE_MOST && !may_end_next) {
    std::size_t cut = ERROR_LINE_MOST;
    const std::size_t near = ERROR_LINE_MOST - std::min(ERROR_LINE_MOST, echo_size);
    if (const std::size_t at = find_echo(pending_, near, echo); at != NONE && at > 0 && at < cut) {
      cut = at;
    }
    write_line(std::string_view(pending_).substr(0, cut));
    pending_.erase(0, cut);
  }
}

namespace {

struct Handed {
  Fd fd;
  std::string echoed;
};

struct Drain {
  std::mutex mutex;
  std::vector<Handed> arriving;  // handed over, not yet watched
  Fd wake;                       // an eventfd, written to when a pipe is handed over
  bool running = false;
};

Drain& drain() {
  static auto* instance = new Drain;  // the thread reads on while the process ends
  return *instance;
}

struct Held {
  Fd fd;
  ErrorLines lines;
};

// One wait for the pipes held and for those handed over, and what it found.
void drain_once(Drain& state, std::vector<Held>& held, std::vector<pollfd>& watched) {
  watched.clear();
  watched.push_back({state.wake.get(), POLLIN, 0});
  for (const Held& pipe : held) watched.push_back({pipe.fd.get(), POLLIN, 0});
  if (poll(watched.data(), watched.size(), -1) < 0) {
    if (errno != EINTR) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return;
  }
  // Backwards, so that taking a pipe off moves none that is still to be read.
  for (std::size_t i = held.size(); i-- > 0;) {
    if (watched[i + 1].revents == 0) continue;
    if (held[i].lines.read_from(held[i].fd.get()) == ErrorLines::Read::END) {
      held.erase(held.begin() + static_cast<std::ptrdiff_t>(i));
    }
  }
  if (watched[0].revents != 0) {
    std::uint64_t count = 0;
    [[maybe_unused]] const auto got = read(state.wake.get(), &count, sizeof count);
    std::lock_guard lock(state.mutex);
    held.reserve(held.size() + state.arriving.size());
    for (Handed& handed : state.arriving) {
      held.push_back({std::move(handed.fd), ErrorLines(std::move(handed.echoed))});
    }
    state.arriving.clear();
  }
}

void* run_drain(void*) {
  Drain& state = drain();
  std::vector<Held> held;
  std::vector<pollfd> watched;
  for (;;) {
    try {
      drain_once(state, held, watched);
    } catch (...) {
      // Out of memory: a line may be lost; the pipes are read again a moment later.
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
}

}  // namespace

void start_error_drain() {
  Drain& state = drain();
  std::lock_guard lock(state.mutex);
  if (state.running) return;
  if (state.wake.get() < 0) {
    state.wake = Fd(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    if (state.wake.get() < 0) fail(errno, "eventfd");
  }
  check(start_small_thread(&run_drain, nullptr, DRAIN_STACK_BYTES), "pthread_create");
  state.running = true;
}

void drain_to_end(Fd&& fd, const std::string& echoed) {
  Drain& state = drain();
  {
    Handed handed{Fd(), echoed};
    std::lock_guard lock(state.mutex);
    state.arriving.reserve(state.arriving.size() + 1);
    handed.fd = std::move(fd);
    state.arriving.push_back(std::move(handed));
  }
  const std::uint64_t one = 1;
  [[maybe_unused]] const auto written = write(state.wake.get(), &one, sizeof one);
}

}  // namespace quorbel
