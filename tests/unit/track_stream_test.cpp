// What an adb server sends on a host:track-devices-l connection, fed to the
// watch's reader in the pieces a socket may deliver: the lists it takes, and
// the answers that close the connection.
#include "tooling/watch/track_stream.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace quorbel {
namespace {

using Stage = TrackStream::Stage;

const std::string UNAUTHORIZED_LINE =
    "0123456789ABCDEF       unauthorized usb:1-3 transport_id:2\n";
const std::string READY_LINE =
    "0123456789ABCDEF       device usb:1-3 product:panther model:Pixel_7 device:panther "
    "transport_id:2\n";

// A list framed as the server frames it: four hex digits of length, then it.
std::string framed(const std::string& list) {
  char length[5];
  std::snprintf(length, sizeof length, "%04zx", list.size());
  return length + list;
}

// As `adb devices -l` prints it.
std::string printed(const std::string& list) {
  return "List of devices attached\n" + list + "\n";
}

TEST(TrackStream, ListsAreTakenAsTheyComeWhole) {
  const struct {
    const char* what;
    std::vector<std::string> pieces;                // fed one by one
    std::vector<std::optional<std::string>> taken;  // take_list() after each piece
    Stage stage;
  } cases[] = {
      {"OKAY and the first, empty, list at once", {"OKAY0000"}, {printed("")}, Stage::LISTS},
      {"a phone asks for debugging, then is ready",
       {"OKAY" + framed(UNAUTHORIZED_LINE), framed(READY_LINE)},
       {printed(UNAUTHORIZED_LINE), printed(READY_LINE)},
       Stage::LISTS},
      {"every piece cut anywhere: OKAY, the length, the list",
       {"OK", "AY00", "3b" + UNAUTHORIZED_LINE.substr(0, 10), UNAUTHORIZED_LINE.substr(10)},
       {std::nullopt, std::nullopt, std::nullopt, printed(UNAUTHORIZED_LINE)},
       Stage::LISTS},
      {"two lists in one read: only the newer counts",
       {"OKAY" + framed(UNAUTHORIZED_LINE) + framed(READY_LINE)},
       {printed(READY_LINE)},
       Stage::LISTS},
      {"the list is cut at its first NUL, as adb prints it",
       {"OKAY" + framed(READY_LINE + std::string(1, '\0') + "junk")},
       {printed(READY_LINE)},
       Stage::LISTS},
      {"upper-case hex digits",
       {"OKAY003B" + UNAUTHORIZED_LINE},
       {printed(UNAUTHORIZED_LINE)},
       Stage::LISTS},
      {"the server refuses the request",
       {"FAIL0014unknown host service"},
       {std::nullopt},
       Stage::ENDED},
      {"a refusal cut short waits for the rest",
       {"FAIL00", "14unknown host", " service"},
       {std::nullopt, std::nullopt, std::nullopt},
       Stage::ENDED},
      {"not adb's answer", {"HTTP/1.1 400 Bad Request\r\n"}, {std::nullopt}, Stage::ENDED},
      {"a FAIL whose length is no number", {"FAILzzzz"}, {std::nullopt}, Stage::ENDED},
      {"a length that is no number",
       {"OKAY" + framed(READY_LINE), "00g1"},
       {printed(READY_LINE), std::nullopt},
       Stage::ENDED},
      {"nothing is read after the end",
       {"OKAYxxxx", framed(READY_LINE)},
       {std::nullopt, std::nullopt},
       Stage::ENDED},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TrackStream stream;
    ASSERT_EQ(c.pieces.size(), c.taken.size());
    for (std::size_t i = 0; i < c.pieces.size(); ++i) {
      stream.feed(c.pieces[i]);
      EXPECT_EQ(stream.take_list(), c.taken[i]) << "after piece " << i;
    }
    EXPECT_EQ(stream.stage(), c.stage);
    EXPECT_EQ(stream.stage() == Stage::ENDED, !stream.problem().empty()) << stream.problem();
  }
}

TEST(TrackStream, TheServersRefusalIsSaid) {
  TrackStream stream;
  stream.feed("FAIL0014unknown host service");
  EXPECT_NE(stream.problem().find("unknown host service"), std::string::npos) << stream.problem();
}

// A list longer than the bound ends the stream as soon as its length is
// read: nothing of it is held.
TEST(TrackStream, AListLongerThanTheBoundEndsIt) {
  TrackStream stream(64);
  stream.feed("OKAY" + framed(std::string(64, 'x')));
  EXPECT_EQ(stream.stage(), Stage::LISTS);
  EXPECT_TRUE(stream.take_list());
  stream.feed("0041");
  EXPECT_EQ(stream.stage(), Stage::ENDED);
  EXPECT_EQ(stream.held(), 0u);
  EXPECT_EQ(stream.take_list(), std::nullopt);

  // What is held waiting for a list stays within the list's own length.
  TrackStream waiting(1024 * 1024);
  waiting.feed("OKAYffff");
  for (int i = 0; i < 100; ++i) waiting.feed(std::string(600, 'y'));
  EXPECT_EQ(waiting.held(), 4u + 60000u);
  waiting.feed(std::string(0xffff - 60000, 'y'));
  EXPECT_EQ(waiting.held(), 0u);
  const auto list = waiting.take_list();
  ASSERT_TRUE(list);
  EXPECT_EQ(list->size(), std::string("List of devices attached\n").size() + 0xffff + 1);
}

}  // namespace
}  // namespace quorbel
