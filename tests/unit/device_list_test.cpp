/*
 * Checks the search for the first ready device in the text of a plain device list. The second
 * argument of find_ready_device picks the kind: true looks for an emulator, false for a USB
 * device. The search drops the header, then goes line by line until one matches, and throws
 * DeviceListDecodeError if it meets bytes that are not UTF-8 on the way. ready_device_on_line
 * applies the same test to a single line without a header.
 */
#include "tooling/adb/device_list.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace quorbel {
namespace {

using namespace std::string_literals;

// A std::string, so that + joins it to the literals in the tables.
const std::string HEADER = "List of devices attached\n";

// Each output is searched twice, once for each kind. An empty optional means that the search ends
// without a match, not that it throws.
struct ListCase {
  const char* what;
  std::string output;
  std::optional<std::string> usb;       // what /ucheck/ and /utest/ report
  std::optional<std::string> emulator;  // what /echeck/ reports
};

TEST(FindReadyDevice, PastedDeviceLists) {
  const std::optional<std::string> none;
  // A line matches when it is a serial, white space and "device" with nothing after it, so a
  // trailing blank or the -l details spoil it. A USB serial is made of letters, digits and
  // underscores; an emulator's is "emulator-" and digits, of any script. The first line is dropped
  // even if it looks like a device. Literals are split before "device" because its first letters
  // are hex digits and would extend the \x escape. The s suffix keeps the bytes after the NUL.
  const ListCase cases[] = {
      {"no output at all", "", none, none},
      {"header only", HEADER, none, none},
      {"header without line feed", "List of devices attached", none, none},
      {"header and an empty line", HEADER + "\n", none, none},
      {"one USB device", HEADER + "0123456789ABCDEF\tdevice\n\n", "0123456789ABCDEF", none},
      {"one emulator", HEADER + "emulator-5554\tdevice\n\n", none, "emulator-5554"},
      {"emulator first, then USB", HEADER + "emulator-5554\tdevice\nR58M123ABC\tdevice\n",
       "R58M123ABC", "emulator-5554"},
      {"USB first, then emulator", HEADER + "R58M123ABC\tdevice\nemulator-5556\tdevice\n",
       "R58M123ABC", "emulator-5556"},
      {"device not ready before a ready one",
       HEADER + "AAAA1111\tunauthorized\nBBBB2222\toffline\nCCCC3333\tdevice\n", "CCCC3333", none},
      {"emulator offline before a ready one",
       HEADER + "emulator-5554\toffline\nemulator-5556\tdevice\n", none, "emulator-5556"},
      {"two ready USB devices: the first listed", HEADER + "FIRST01\tdevice\nSECOND02\tdevice\n",
       "FIRST01", none},
      {"serial with a dot", HEADER + "192.168.1.5\tdevice\n", none, none},
      {"serial with a colon", HEADER + "192.168.1.5:5555\tdevice\n", none, none},
      {"serial with a hyphen", HEADER + "my-phone\tdevice\n", none, none},
      {"emulator serial with letters after the hyphen", HEADER + "emulator-55x4\tdevice\n", none,
       none},
      {"underscore in a serial", HEADER + "dev_board_7\tdevice\n", "dev_board_7", none},
      {"blank after device", HEADER + "ABC123\tdevice \nemulator-5554\tdevice \n", none, none},
      {"-l style tail", HEADER + "ABC123 device usb:1-1 product:x model:y device:z\n", none, none},
      {"CRLF endings", "List of devices attached\r\nABC123\tdevice\r\nemulator-5554\tdevice\r\n",
       "ABC123", "emulator-5554"},
      {"lone CR endings", "List of devices attached\rABC123\tdevice\remulator-5554\tdevice\r",
       "ABC123", "emulator-5554"},
      {"CR then LF across an empty line", "H\r\r\nABC\tdevice", "ABC", none},
      {"several blanks and tabs", HEADER + "ABC123 \t  device\n", "ABC123", none},
      {"no separator", HEADER + "ABC123device\n", none, none},
      {"state only", HEADER + "\tdevice\n", none, none},
      {"header line that looks like a device", "ABC123\tdevice\n", none, none},
      {"header emulator-looking", "emulator-5554\tdevice\nDEF\tdevice\n", "DEF", none},
      {"Unicode letters in a serial", HEADER + "Żółw\xD0\x96\tdevice\n", "Żółw\xD0\x96", none},
      {"Arabic-Indic digits", HEADER + "\xD9\xA1\xD9\xA2\xD9\xA3\tdevice\n",
       "\xD9\xA1\xD9\xA2\xD9\xA3", none},
      {"emulator with Devanagari digits", HEADER + "emulator-\xE0\xA5\xAB\tdevice\n", none,
       "emulator-\xE0\xA5\xAB"},
      {"roman numeral is a number", HEADER + "\xE2\x85\xA0X\tdevice\n", "\xE2\x85\xA0X", none},
      {"no-break space as separator",
       HEADER + "ABC123\xC2\xA0"
                "device\n",
       "ABC123", none},
      {"ideographic space as separator",
       HEADER + "ABC123\xE3\x80\x80"
                "device\n",
       "ABC123", none},
      {"NEL as separator",
       HEADER + "ABC123\xC2\x85"
                "device\n",
       "ABC123", none},
      {"vertical tab and form feed", HEADER + "ABC123\v\fdevice\n", "ABC123", none},
      {"combining mark is not a word character", HEADER + "abc\xCC\x81\tdevice\n", none, none},
      {"connector punctuation other than _",
       HEADER + "a\xE2\x80\xBF"
                "b\tdevice\n",
       none, none},
      {"zero-width space is not white space",
       HEADER + "ABC\xE2\x80\x8B"
                "device\n",
       none, none},
      {"state word in capitals", HEADER + "ABC\tDEVICE\n", none, none},
      {"NUL inside a line", HEADER + "AB\0C\tdevice\nDEF\tdevice\n"s, "DEF", none},
  };
  // Neither search may stop at a device of the other kind: with an emulator listed first, the USB
  // search goes on to R58M123ABC.
  for (const auto& c : cases) {
    EXPECT_EQ(find_ready_device(c.output, false), c.usb) << c.what << " (looking for USB)";
    EXPECT_EQ(find_ready_device(c.output, true), c.emulator) << c.what << " (looking for emulator)";
  }
}

TEST(FindReadyDevice, DecodesOnlyTheLinesTheSearchReaches) {
  // C3 needs a continuation byte and 28 is "(", so decoding this line fails whatever its state
  // says.
  const std::string bad = "\xC3\x28 broken\tdevice\n";
  // The header is dropped without being read.
  EXPECT_EQ(find_ready_device("\xFF\xFE header\nABC\tdevice\n", false), "ABC");
  // Lines after the match are never read.
  EXPECT_EQ(find_ready_device(HEADER + "ABC\tdevice\n" + bad, false), "ABC");
  // The same holds for emulators: the match on the second line ends the search before the bad one.
  EXPECT_EQ(find_ready_device(HEADER + "emulator-5554\tdevice\n" + bad, true), "emulator-5554");
  // Between the header and the match, a bad line fails the search.
  EXPECT_THROW(find_ready_device(HEADER + bad + "ABC\tdevice\n", false), DeviceListDecodeError);
  // The bad line is not skipped in favour of the good one after it; the caller gets an exception
  // and no serial.
  EXPECT_THROW(find_ready_device(HEADER + bad + "emulator-5554\tdevice\n", true),
               DeviceListDecodeError);
  // The USB search reaches a line past the emulator the emulator search stops at.
  EXPECT_EQ(find_ready_device(HEADER + "emulator-5554\tdevice\n" + bad, true), "emulator-5554");
  // The emulator is no match for this search, so it reads on into the bad line and throws, where
  // the search above had already stopped.
  EXPECT_THROW(find_ready_device(HEADER + "emulator-5554\tdevice\n" + bad, false),
               DeviceListDecodeError);
}

TEST(FindReadyDevice, StrictUtf8) {
  // Each entry breaks a different rule of UTF-8. A decoder that checks just the lead bytes and
  // continuation bits would let the overlong form, the surrogate and the value above the range
  // through.
  const char* invalid[] = {
      "\x80",              // lone continuation byte
      "\xC0\xAF",          // overlong "/"
      "\xED\xA0\x80",      // UTF-16 surrogate
      "\xF4\x90\x80\x80",  // above U+10FFFF
      "\xE2\x82",          // cut short
      "\xFF",
  };
  for (const char* bytes : invalid) {
    // The bytes sit inside the serial, between "AB" and the tab. For the sequence cut short, the
    // tab comes where the third byte should be.
    EXPECT_THROW(find_ready_device(HEADER + "AB" + bytes + "\tdevice\n", false),
                 DeviceListDecodeError)
        << "bytes " << ::testing::PrintToString(std::string(bytes));
  }
}

// One line alone gives what the search gives for a list of that line only.
TEST(ReadyDeviceOnLine, AsTheSearchOnAListOfThatLine) {
  const std::optional<std::string> none;
  // The line is given without its line ending; the loop adds one when it builds the list.
  struct LineCase {
    const char* what;
    std::string line;
    std::optional<std::string> usb;
    std::optional<std::string> emulator;
  };
  const LineCase cases[] = {
      {"ready USB device", "R58M123ABC\tdevice", "R58M123ABC", none},
      {"ready emulator: no USB device", "emulator-5554\tdevice", none, "emulator-5554"},
      {"emulator serial with letters: a USB serial that is not reported", "emulator-x\tdevice",
       none, none},
      {"not ready", "R58M123ABC\toffline", none, none},
      {"network serial", "192.168.1.20:5555\tdevice", none, none},
      {"letters of any script", "Żółw_1\tdevice", "Żółw_1", none},
      {"a vertical tab ends the serial", "ABC\v\tdevice", "ABC", none},
      {"empty line", "", none, none},
  };
  for (const auto& c : cases) {
    // The same line goes through both functions, so a change to the rule in one of them alone
    // shows up as a difference here.
    const std::string list = HEADER + c.line + "\n";
    EXPECT_EQ(ready_device_on_line(c.line, false), c.usb) << c.what << " (looking for USB)";
    EXPECT_EQ(ready_device_on_line(c.line, true), c.emulator)
        << c.what << " (looking for emulator)";
    EXPECT_EQ(find_ready_device(list, false), c.usb) << c.what << " (the list, looking for USB)";
    EXPECT_EQ(find_ready_device(list, true), c.emulator) << c.what << " (the list, emulator)";
  }
  // The kind looked for makes no difference to bad bytes: both calls throw instead of answering
  // that there is no device.
  EXPECT_THROW(ready_device_on_line("AB\xFF\tdevice", false), DeviceListDecodeError);
  EXPECT_THROW(ready_device_on_line("AB\xFF\tdevice", true), DeviceListDecodeError);
}

TEST(FindReadyDevice, ManyLinesReadyDeviceLast) {
  std::string output = HEADER;
  // These serials are well formed and fail by their state alone, so each line has to be looked at
  // before it is passed over.
  for (int i = 0; i < 100000; ++i) output += "SERIAL" + std::to_string(i) + "\toffline\n";
  // The match is the 100001st device line, which makes the USB search walk the whole list. The
  // emulator search walks it too and finds nothing. Recursion for each line or time growing with
  // the square of the length would show here.
  output += "LAST\tdevice\n";
  EXPECT_EQ(find_ready_device(output, false), "LAST");
  EXPECT_EQ(find_ready_device(output, true), std::nullopt);
}

}  // namespace
}  // namespace quorbel
