#include "tooling/commands/bounded_read.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <chrono>
#include <optional>
#include <string>

#include "tooling/commands/fd.hpp"

namespace quorbel {
namespace {

using std::chrono::milliseconds;
using Clock = std::chrono::steady_clock;

// A read that should stop by another bound gets this deadline, so that a
// fault shows as DEADLINE instead of a test that waits for ever.
constexpr milliseconds SAFETY_LIMIT{5000};

struct Pipe {
  Fd read_end;
  Fd write_end;
};

Pipe make_pipe() {
  int ends[2];
  if (pipe2(ends, O_CLOEXEC) != 0) ADD_FAILURE() << "pipe2 failed";
  return {Fd(ends[0]), Fd(ends[1])};
}

void put(const Fd& fd, const std::string& text) {
  ASSERT_EQ(write(fd.get(), text.data(), text.size()), static_cast<ssize_t>(text.size()));
}

// What the writer has written before the read starts, whether it closed the
// pipe then, and the bounds of the read.
struct ReadCase {
  const char* what;
  std::string written;
  bool closed;
  std::optional<milliseconds> limit;
  std::size_t most;
  std::optional<std::size_t> complete_at;  // the text is complete at this size
  ReadStop stop;
  std::string text;
};

TEST(BoundedRead, StopsAtTheFirstBoundReached) {
  constexpr auto ALL = static_cast<std::size_t>(-1);
  const milliseconds brief{50};
  const ReadCase cases[] = {
      {"end of file", "hello", true, std::nullopt, ALL, std::nullopt, ReadStop::END, "hello"},
      {"nothing before the end", "", true, std::nullopt, ALL, std::nullopt, ReadStop::END, ""},
      {"exactly as many bytes as it may hold", "hello", true, std::nullopt, 5, std::nullopt,
       ReadStop::END, "hello"},
      {"one byte more than it may hold", "hello", true, std::nullopt, 4, std::nullopt,
       ReadStop::TOO_LONG, "hell"},
      {"too long while the writer still holds the pipe", "hello", false, SAFETY_LIMIT, 2,
       std::nullopt, ReadStop::TOO_LONG, "he"},
      {"the writer keeps the pipe past the deadline", "hel", false, brief, ALL, std::nullopt,
       ReadStop::DEADLINE, "hel"},
      {"complete before the end of file", "OKAY", false, SAFETY_LIMIT, ALL, 4, ReadStop::END,
       "OKAY"},
      {"not complete: the deadline", "OK", false, brief, ALL, 4, ReadStop::DEADLINE, "OK"},
      {"the end of file before it is complete", "OK", true, brief, ALL, 4, ReadStop::END, "OK"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Pipe pipe = make_pipe();
    put(pipe.write_end, c.written);
    if (c.closed) pipe.write_end.close();
    ReadBounds bounds{.most = c.most};
    if (c.limit) bounds.deadline = Clock::now() + *c.limit;
    if (c.complete_at) {
      bounds.complete = [at = *c.complete_at](const std::string& text) {
        return text.size() >= at;
      };
    }
    std::string text;
    EXPECT_EQ(bounded_read(pipe.read_end.get(), text, bounds).stop, c.stop);
    EXPECT_EQ(text, c.text);
  }
}

TEST(BoundedRead, WakeDescriptorStopsTheRead) {
  Pipe pipe = make_pipe();
  put(pipe.write_end, "partial");
  const Fd wake(eventfd(1, EFD_CLOEXEC | EFD_NONBLOCK));
  ASSERT_GE(wake.get(), 0);
  std::string text;
  // No deadline: without the wake the read would wait for ever.
  EXPECT_EQ(bounded_read(pipe.read_end.get(), text, {.wake_fd = wake.get()}).stop, ReadStop::WOKEN);
}

TEST(BoundedRead, SideDescriptorIsReadInTheSameWaitUntilItEnds) {
  Pipe output = make_pipe();
  Pipe side = make_pipe();
  put(side.write_end, "err");
  side.write_end.close();
  put(output.write_end, "out");
  std::string side_text;
  int side_reads_after_end = 0;
  bool side_ended = false;
  const auto read_side = [&](int fd) {
    if (side_ended) ++side_reads_after_end;
    char buffer[16];
    const ssize_t got = read(fd, buffer, sizeof buffer);
    if (got > 0) side_text.append(buffer, static_cast<std::size_t>(got));
    side_ended = got == 0;
    return !side_ended;
  };
  std::string text;
  // The output's writer holds its pipe until the deadline: the side pipe's
  // end must not end the read, nor be read again.
  const ReadEnd end = bounded_read(output.read_end.get(), text,
                                   {.deadline = Clock::now() + milliseconds(100),
                                    .side_fd = side.read_end.get(),
                                    .read_side = read_side});
  EXPECT_EQ(end.stop, ReadStop::DEADLINE);
  EXPECT_EQ(text, "out");
  EXPECT_EQ(side_text, "err");
  EXPECT_TRUE(side_ended);
  EXPECT_EQ(side_reads_after_end, 0);
}

TEST(BoundedRead, AFailedReadIsReportedWithItsCall) {
  // A directory polls readable and cannot be read.
  const Fd folder(open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  ASSERT_GE(folder.get(), 0);
  std::string text;
  const ReadEnd end = bounded_read(folder.get(), text, {.deadline = Clock::now() + SAFETY_LIMIT});
  EXPECT_EQ(end.stop, ReadStop::FAILED);
  EXPECT_STREQ(end.call, "read");
  EXPECT_EQ(end.error, EISDIR);
}

TEST(WaitFor, ReadyOrDeadline) {
  Pipe pipe = make_pipe();
  EXPECT_FALSE(wait_for(pipe.read_end.get(), POLLIN, Clock::now() + milliseconds(20)))
      << "nothing written";
  EXPECT_TRUE(wait_for(pipe.write_end.get(), POLLOUT, Clock::now() + milliseconds(20)))
      << "an empty pipe takes writes";
  put(pipe.write_end, "x");
  EXPECT_TRUE(wait_for(pipe.read_end.get(), POLLIN, Clock::now() + milliseconds(20))) << "written";
  EXPECT_FALSE(wait_for(pipe.read_end.get(), POLLIN, Clock::now() - milliseconds(1)))
      << "a deadline already past";
}

}  // namespace
}  // namespace quorbel
