// Stream names, shell protocol v2 packets, the banner and host requests.
#include "services.hpp"

#include <gtest/gtest.h>

namespace quorbel::standin {
namespace {

using namespace std::string_literals;

// Names come with and without the trailing NUL. The s suffix on the literals matters: it keeps
// that NUL in the std::string, where a plain literal would end before it.
TEST(Services, ParsesTheNamesAHostOpens) {
  struct Case {
    std::string data;
    Service expected;
  };
  const Case cases[] = {
      // adb 29's own forms: the arguments joined with single blanks, unquoted.
      {"shell,v2,TERM=xterm-256color,raw:input keyevent 82\0"s,
       ShellService{true, "input keyevent 82"}},
      {"shell,v2,raw:getprop sys.boot_completed\0"s,
       ShellService{true, "getprop sys.boot_completed"}},
      {"shell,v2,raw:am start -a android.intent.action.VIEW -n org.quorbel.companion/.Screen1 "
       "--ez rundirect true"s,
       ShellService{true,
                    "am start -a android.intent.action.VIEW -n org.quorbel.companion/.Screen1 "
                    "--ez rundirect true"}},
      {"shell:ls -l /sdcard\0"s, ShellService{false, "ls -l /sdcard"}},
      {"shell,raw:echo a:b,c\0"s, ShellService{false, "echo a:b,c"}},
      {"shell,v2,pty:\0"s, ShellService{true, ""}},
      {"tcp:8001\0"s, TcpService{8001}},
      {"tcp:65535"s, TcpService{65535}},
      {"tcp:0\0"s, UnknownService{"tcp:0"}},
      {"tcp:65536\0"s, UnknownService{"tcp:65536"}},
      {"tcp:80x\0"s, UnknownService{"tcp:80x"}},
      {"tcp:\0"s, UnknownService{"tcp:"}},
      {"sync:\0"s, UnknownService{"sync:"}},
      {"shellfish:x\0"s, UnknownService{"shellfish:x"}},
      {"reboot\0"s, UnknownService{"reboot"}},
  };
  // Variants are equal only when they hold the same alternative, so this checks the kind of
  // service as well as its fields.
  for (const auto& c : cases) EXPECT_EQ(parse_service(c.data), c.expected) << c.data;
}

TEST(Services, ShellPacketsCarryIdAndLittleEndianLength) {
  // The literal is split after the zeros because "\01" would be read as one octal escape, not as a
  // NUL followed by the digit 1.
  EXPECT_EQ(shell_packet(ShellId::STDOUT, "1\n"),
            "\x01\x02\0\0\0"
            "1\n"s);
  EXPECT_EQ(shell_packet(ShellId::STDERR, ""), "\x02\0\0\0\0"s);
  // The three low bytes of 0x10203 all differ, so a wrong byte order would show. Only the five
  // header bytes are compared.
  EXPECT_EQ(shell_packet(ShellId::STDOUT, std::string(0x10203, 'x')).substr(0, 5),
            "\x01\x03\x02\x01\0"s);
  // The status travels as a single data byte, hence a length of 1 in each packet; 255 is the
  // largest that fits.
  const std::pair<int, std::string> exits[] = {
      {0, "\x03\x01\0\0\0\0"s}, {1, "\x03\x01\0\0\0\x01"s}, {255, "\x03\x01\0\0\0\xff"s}};
  for (const auto& [status, packet] : exits) EXPECT_EQ(exit_packet(status), packet) << status;
}

// Feeding one byte at a time puts a break at every position inside the headers and the data, so
// the reader must hold back each unfinished packet.
TEST(Services, ShellPacketReaderCutsPacketsAcrossFeeds) {
  // The first packet has no data and must come out as soon as its fifth byte arrives. The last has
  // id 0, which must not be taken for an absent packet.
  const std::string stream = "\x04\0\0\0\0"s + "\x05\x04\0\0\0abcd"s + "\x00\x02\0\0\0hi"s;
  ShellPacketReader reader;
  std::vector<std::pair<uint8_t, std::string>> got;
  for (const char c : stream) {
    reader.feed(std::string_view(&c, 1));
    while (auto packet = reader.next()) got.push_back(*packet);
  }
  const std::vector<std::pair<uint8_t, std::string>> expected = {{4, ""}, {5, "abcd"}, {0, "hi"}};
  EXPECT_EQ(got, expected);
}

TEST(Services, BannerAndHostRequests) {
  EXPECT_EQ(connection_banner("p", "m", "d"),
            "device::ro.product.name=p;ro.product.model=m;ro.product.device=d;features=shell_v2");
  // The text has 18 characters, which is 12 in hex, padded to four digits. Below, 300 becomes
  // 012c, which also pins lower-case digits.
  EXPECT_EQ(host_request("host:emulator:5555"), "0012host:emulator:5555");
  EXPECT_EQ(host_request(""), "0000");
  EXPECT_EQ(host_request(std::string(300, 'a')).substr(0, 4), "012c");
}

}  // namespace
}  // namespace quorbel::standin
