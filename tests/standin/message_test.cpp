// adb message framing against byte fixtures.
#include "message.hpp"

#include <gtest/gtest.h>

#include <sstream>
#include <vector>

namespace quorbel::standin {
namespace {

using namespace std::string_literals;

// "4f 4b ..." -> bytes.
std::string bytes(const std::string& hex) {
  // Reading with >> skips any run of blanks, so the fixtures can set their words apart with two
  // spaces.
  std::istringstream in(hex);
  std::string out;
  for (std::string pair; in >> pair;) out += static_cast<char>(std::stoi(pair, nullptr, 16));
  return out;
}

// The last word is the command with every bit flipped: 4f 4b 41 59 becomes b0 b4 be a6.
const std::string OKAY_1_7 =
    bytes("4f 4b 41 59  01 00 00 00  07 00 00 00  00 00 00 00  00 00 00 00  b0 b4 be a6");
// The fifth word is the byte sum of "hi": 0x68 + 0x69 = 0xd1.
const std::string WRTE_2_5_HI =
    bytes("57 52 54 45  02 00 00 00  05 00 00 00  02 00 00 00  d1 00 00 00  a8 ad ab ba  68 69");
// What Debian's adb 29 sends first: CNXN, version 0x01000001, 1 MiB, a zero
// checksum, and its banner.
const std::string HOST_CNXN =
    bytes("43 4e 58 4e  01 00 00 01  00 00 10 00  07 00 00 00  00 00 00 00  bc b1 a7 b1") +
    "host::\0"s;

TEST(Message, EncodesSixLittleEndianWordsThenTheData) {
  struct Case {
    const char* what;
    uint32_t command, arg0, arg1;
    std::string data;
    std::string expected;
  };
  // In the last case ff ff adds up to 0x1fe, written fe 01 00 00; signed chars would give -2. Its
  // arguments have four different bytes each, so a wrong byte order shows.
  const Case cases[] = {
      {"OKAY without data", OKAY, 1, 7, "", OKAY_1_7},
      {"WRTE with a checksum", WRTE, 2, 5, "hi", WRTE_2_5_HI},
      {"bytes above 0x7f add as unsigned", CLSE, 0x01020304, 0xA0B0C0D0, bytes("ff ff"),
       bytes(
           "43 4c 53 45  04 03 02 01  d0 c0 b0 a0  02 00 00 00  fe 01 00 00  bc b3 ac ba  ff ff")},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(encode({c.command, c.arg0, c.arg1, c.data}), c.expected) << c.what;
  }
}

TEST(Message, ChecksumIsThePlainByteSum) {
  EXPECT_EQ(checksum(""), 0u);
  EXPECT_EQ(checksum("hi"), 0xd1u);
  // 1000 * 255 needs more than 16 bits, so a sum kept in a narrower type would fail here.
  EXPECT_EQ(checksum(std::string(1000, '\xff')), 255000u);
}

// The stream is 31 + 24 + 26 = 81 bytes. The CNXN fixture has data but a zero checksum, so this
// also pins that the reader lets a wrong checksum pass.
TEST(Message, ReaderCutsMessagesHoweverTheBytesArrive) {
  const std::string stream = HOST_CNXN + OKAY_1_7 + WRTE_2_5_HI;
  const std::vector<Message> expected = {
      {CNXN, 0x01000001, 0x100000, "host::\0"s}, {OKAY, 1, 7, ""}, {WRTE, 2, 5, "hi"}};
  // 1 splits at every byte, 24 ends the first chunk right after a header whose data is still to
  // come, 31 ends it with the first message, and the full size brings all three messages in one
  // feed.
  for (const std::size_t chunk :
       {std::size_t{1}, std::size_t{5}, std::size_t{24}, std::size_t{31}, stream.size()}) {
    MessageReader reader;
    std::vector<Message> got;
    for (std::size_t at = 0; at < stream.size(); at += chunk) {
      reader.feed(std::string_view(stream).substr(at, chunk));
      while (auto message = reader.next()) got.push_back(*message);
    }
    EXPECT_EQ(got, expected) << "in chunks of " << chunk;
    EXPECT_FALSE(reader.next()) << "in chunks of " << chunk;
  }
}

// Gives 25 of the 26 bytes first: the reader must return nothing, yet keep them for the next call.
TEST(Message, ReaderWaitsForTheWholeData) {
  MessageReader reader;
  reader.feed(WRTE_2_5_HI.substr(0, WRTE_2_5_HI.size() - 1));
  EXPECT_FALSE(reader.next());
  reader.feed("i");
  // The parentheses around Message keep the macro from splitting its arguments at the commas
  // inside the braces.
  EXPECT_EQ(reader.next(), (Message{WRTE, 2, 5, "hi"}));
}

TEST(Message, ReaderRefusesBadHeaders) {
  std::string bad_magic = OKAY_1_7;
  // Byte 20 is the first of the sixth word, the magic; it turns from b0 into b1 and no longer
  // matches the command.
  bad_magic[20] ^= 1;
  EXPECT_THROW(
      {
        MessageReader reader;
        reader.feed(bad_magic);
        reader.next();
      },
      ProtocolError);

  // 4097 bytes of data: too many before the connection, fine after it.
  const std::string long_write = encode({WRTE, 1, 1, std::string(4097, 'x')});
  // Never given a limit, this reader still has its initial 4096.
  MessageReader before;
  before.feed(long_write);
  EXPECT_THROW(before.next(), ProtocolError);
  MessageReader after;
  after.set_limit(MAX_PAYLOAD);
  after.feed(long_write);
  ASSERT_TRUE(after.next());

  // The length word 01 00 10 00 is 0x100001. Only the header is fed, so a reader that waited for
  // the data before checking the length would return nothing and fail the test.
  const std::string too_long = bytes("57 52 54 45  01 00 00 00  01 00 00 00  01 00 10 00") +
                               bytes("00 00 00 00  a8 ad ab ba");
  MessageReader limited;
  limited.set_limit(MAX_PAYLOAD);
  limited.feed(too_long);
  EXPECT_THROW(limited.next(), ProtocolError) << "1 MiB + 1 passed";
}

TEST(Message, CommandNames) {
  // The last value is no known command, so its name must be the number in eight hex digits.
  const std::pair<uint32_t, const char*> cases[] = {{CNXN, "CNXN"},
                                                    {AUTH, "AUTH"},
                                                    {OPEN, "OPEN"},
                                                    {OKAY, "OKAY"},
                                                    {CLSE, "CLSE"},
                                                    {WRTE, "WRTE"},
                                                    {0x12345678, "0x12345678"}};
  for (const auto& [command, name] : cases) EXPECT_EQ(command_name(command), name) << name;
}

}  // namespace
}  // namespace quorbel::standin
