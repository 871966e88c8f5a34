/*
 * Checks how facts are read out of the text that adb and dumpsys print, and how an adb path is
 * matched to the SDK it belongs to. The functions under test take strings and give back plain
 * values, so pasted outputs in tables are enough and no device or shell is needed. What the text
 * does not tell comes back as an empty string or false, not as an error.
 */
#include "tooling/status/status_parse.hpp"

#include <gtest/gtest.h>

#include <string>

namespace quorbel {
namespace {

// The version is made of the version lines joined by a comma and a blank, the path is what follows
// "Installed as", and a "Running on" line is ignored. Lines may end in LF, CRLF or a lone CR; a CR
// left on a path would fail the comparison. The third member stays empty in all the cases.
TEST(ParseAdbVersion, PastedVersionOutputs) {
  struct Case {
    const char* what;
    std::string output;
    AdbVersion expected;
  };
  const Case cases[] = {
      {"Debian's adb",
       "Android Debug Bridge version 1.0.41\nVersion 29.0.6-debian\n"
       "Installed as /usr/lib/android-sdk/platform-tools/adb\n",
       {"Android Debug Bridge version 1.0.41, Version 29.0.6-debian",
        "/usr/lib/android-sdk/platform-tools/adb", ""}},
      {"an SDK's adb, with a Running on line and CRLF",
       "Android Debug Bridge version 1.0.41\r\nVersion 35.0.2-12147458\r\n"
       "Installed as /home/ann/Android/Sdk/platform-tools/adb\r\n"
       "Running on Linux 6.1.0-18-amd64 (x86_64)\r\n",
       {"Android Debug Bridge version 1.0.41, Version 35.0.2-12147458",
        "/home/ann/Android/Sdk/platform-tools/adb", ""}},
      {"lines that end at a lone CR",
       "Android Debug Bridge version 1.0.41\rVersion 29.0.6-debian\r"
       "Installed as /usr/lib/android-sdk/platform-tools/adb\r",
       {"Android Debug Bridge version 1.0.41, Version 29.0.6-debian",
        "/usr/lib/android-sdk/platform-tools/adb", ""}},
      {"an old adb that does not say where it is",
       "Android Debug Bridge version 1.0.32\n",
       {"Android Debug Bridge version 1.0.32", "", ""}},
      {"a path with blanks",
       "Android Debug Bridge version 1.0.41\nInstalled as /opt/my sdk/adb\n",
       {"Android Debug Bridge version 1.0.41", "/opt/my sdk/adb", ""}},
      {"nothing", "", {"", "", ""}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(parse_adb_version(c.output), c.expected) << c.what;
  }
}

// The reported path has to equal the SDK folder plus /platform-tools/adb, so a folder ending in
// Sdk2 does not pass for Sdk, while a trailing slash on the folder makes no difference.
// ANDROID_HOME goes before ANDROID_SDK_ROOT and before Debian's own path; a path that fits none
// gives an empty source.
TEST(AdbSource, WhoseAdbTheWrapperRan) {
  struct Case {
    const char* what;
    std::string installed_as, android_home, android_sdk_root, source;
  };
  const std::string debian = "/usr/lib/android-sdk/platform-tools/adb";
  const std::string sdk = "/home/ann/Android/Sdk";
  const Case cases[] = {
      {"Debian's, no SDK set", debian, "", "", "Debian's adb"},
      {"Debian's, the SDK set has no adb of its own", debian, sdk, "", "Debian's adb"},
      {"the SDK of ANDROID_HOME", sdk + "/platform-tools/adb", sdk, "",
       "the Android SDK's adb (ANDROID_HOME)"},
      {"the SDK of ANDROID_SDK_ROOT, with a trailing slash", sdk + "/platform-tools/adb", "",
       sdk + "/", "the Android SDK's adb (ANDROID_SDK_ROOT)"},
      {"ANDROID_HOME first", sdk + "/platform-tools/adb", sdk, sdk,
       "the Android SDK's adb (ANDROID_HOME)"},
      {"Debian's folder named as the SDK", debian, "/usr/lib/android-sdk", "",
       "the Android SDK's adb (ANDROID_HOME)"},
      {"an adb from elsewhere", "/opt/other/adb", sdk, "", ""},
      {"a folder that only begins the same", sdk + "2/platform-tools/adb", sdk, "", ""},
      {"adb does not say", "", sdk, "", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(adb_source(c.installed_as, c.android_home, c.android_sdk_root), c.source) << c.what;
  }
}

// A package counts as installed when a header has exactly its name between the brackets, so
// companion.extra does not pass for companion. The version is looked for up to the next header:
// the 9.9 of org.other is not taken for the companion's. It comes from versionName, 2.65, and not
// from the versionCode 265.
TEST(ParsePackageState, PastedDumpsysAnswers) {
  const std::string package = "org.quorbel.companion";
  struct Case {
    const char* what;
    std::string output;
    PackageState expected;
  };
  const Case cases[] = {
      {"installed, with its version",
       "Packages:\n  Package [org.quorbel.companion] (4b1c2d3):\n    userId=10123\n"
       "    versionCode=265 minSdk=21 targetSdk=33\n    versionName=2.65\n",
       {true, "2.65"}},
      {"installed, no versionName before the next package",
       "Packages:\n  Package [org.quorbel.companion] (1a2b):\n    userId=10123\n"
       "  Package [org.other] (3c4d):\n    versionName=9.9\n",
       {true, ""}},
      {"installed, lines that end at a lone CR",
       "Packages:\r  Package [org.quorbel.companion] (4b1c2d3):\r    userId=10123\r"
       "    versionName=2.65\r",
       {true, "2.65"}},
      {"not installed: the newer answer",
       "Unable to find package: org.quorbel.companion\n",
       {false, ""}},
      {"not installed: nothing but other sections",
       "Activity Resolver Table:\n  Non-Data Actions:\n\nDexopt state:\n",
       {false, ""}},
      {"a package whose name only begins the same",
       "Packages:\n  Package [org.quorbel.companion.extra] (9f):\n    versionName=1.0\n",
       {false, ""}},
      {"empty answer", "", {false, ""}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(parse_package_state(c.output, package), c.expected) << c.what;
  }
}

// The package is what stands before the slash; a name without one comes back whole.
TEST(PackageOf, ComponentNames) {
  EXPECT_EQ(package_of("org.quorbel.companion/.Screen1"), "org.quorbel.companion");
  EXPECT_EQ(package_of("org.example/org.example.Main"), "org.example");
  EXPECT_EQ(package_of("no.slash"), "no.slash");
}

}  // namespace
}  // namespace quorbel
