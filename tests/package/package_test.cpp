// The Debian package as Debian's tools see it: its name and control fields,
// its files with their modes and owners, the stripped agent and its debug
// symbols, lintian's verdict, and user units that its postinst enables.
#include <regex>
#include <set>

#include "package_fixture.hpp"

namespace quorbel::testing {
namespace {

// An entry of `dpkg-deb -c`: "-rwxr-xr-x root/root 669 2026-01-01 12:00 ./path".
struct Entry {
  std::string mode;
  std::string owner;
};

std::map<std::string, Entry> listing(const fs::path& deb) {
  std::map<std::string, Entry> entries;
  for (const auto& line : lines_of(output_of({"dpkg-deb", "-c", deb.string()}))) {
    std::istringstream fields(line);
    Entry entry;
    std::string size, date, time, path;
    fields >> entry.mode >> entry.owner >> size >> date >> time;
    std::getline(fields >> std::ws, path);
    entries[path] = entry;
  }
  return entries;
}

// A pattern that matches `text` and nothing else.
std::string literally(const std::string& text) {
  return std::regex_replace(text, std::regex(R"([.^$|()\[\]{}*+?\\])"), R"(\$&)");
}

std::string field(const fs::path& deb, const std::string& name) {
  std::string value = output_of({"dpkg-deb", "-f", deb.string(), name});
  while (!value.empty() && value.back() == '\n') value.pop_back();
  return value;
}

TEST_F(Package, SaysWhatItIsAndDependsOnAdbAndItsLibraries) {
  struct Field {
    std::string name;
    std::string pattern;  // the whole value
  };
  const Field fields[] = {
      {"Package", "quorbel-agent"},
      {"Version", literally(BUILD_VERSION)},
      {"Architecture", arch},
      {"Section", "devel"},
      {"Maintainer", "[^<>]+ <[^<>@ ]+@[^<>@ ]+>"},
      // A summary line, then a longer text.
      {"Description", "[^\n]+\n [^\n]+(\n[^\n]+)*"},
  };
  for (const auto& f : fields) {
    const std::string value = field(deb, f.name);
    EXPECT_TRUE(std::regex_match(value, std::regex(f.pattern)))
        << f.name << ": \"" << value << "\"";
  }

  const std::string depends = field(deb, "Depends");
  std::set<std::string> names;
  std::istringstream list(depends);
  for (std::string item; std::getline(list, item, ',');) {
    std::istringstream words(item);
    std::string name;
    words >> name;
    names.insert(name);
  }
  // The C++ library is linked into the agent: no libstdc++6.
  for (const std::string needed : {"adb", "libpcre2-8-0", "libsystemd0", "libc6"}) {
    EXPECT_EQ(names.count(needed), 1u) << needed << " missing from Depends: " << depends;
  }
  // The HTTP frame is headers built in; no HTTP or TLS library comes along.
  for (const std::string& name : names) {
    EXPECT_EQ(name.rfind("libmicrohttpd", 0), std::string::npos) << "Depends: " << depends;
    EXPECT_EQ(name.rfind("libgnutls", 0), std::string::npos) << "Depends: " << depends;
  }
}

// The tools folder in /usr/lib/quorbel-agent, the launcher, the manual page,
// the user units, the menu entry and its icons, lintian's word on the entry's
// command, and the documents Debian asks for; nothing else, all root's.
TEST_F(Package, HoldsExactlyItsFilesWithTheirModes) {
  const std::map<std::string, std::string> expected = {
      {"./usr/bin/quorbel-agent", "-rwxr-xr-x"},
      {"./usr/lib/quorbel-agent/quorbel-agent", "-rwxr-xr-x"},
      {"./usr/lib/quorbel-agent/from-Android-SDK/platform-tools/adb", "-rwxr-xr-x"},
      {"./usr/lib/quorbel-agent/run-emulator", "-rwxr-xr-x"},
      {"./usr/lib/quorbel-agent/reset-emulator", "-rwxr-xr-x"},
      {"./usr/lib/quorbel-agent/kill-emulator", "-rwxr-xr-x"},
      {"./usr/lib/systemd/user/quorbel-agent.socket", "-rw-r--r--"},
      {"./usr/lib/systemd/user/quorbel-agent.service", "-rw-r--r--"},
      {"./usr/share/man/man1/quorbel-agent.1.gz", "-rw-r--r--"},
      {"./usr/share/applications/quorbel-agent.desktop", "-rw-r--r--"},
      {"./usr/share/icons/hicolor/scalable/apps/quorbel-agent.svg", "-rw-r--r--"},
      {"./usr/share/icons/hicolor/scalable/apps/quorbel-agent-ready.svg", "-rw-r--r--"},
      {"./usr/share/icons/hicolor/scalable/apps/quorbel-agent-no-device.svg", "-rw-r--r--"},
      {"./usr/share/icons/hicolor/scalable/apps/quorbel-agent-attention.svg", "-rw-r--r--"},
      {"./usr/share/lintian/overrides/quorbel-agent", "-rw-r--r--"},
      {"./usr/share/doc/quorbel-agent/copyright", "-rw-r--r--"},
      {"./usr/share/doc/quorbel-agent/changelog.gz", "-rw-r--r--"},
  };
  std::map<std::string, std::string> files;
  for (const auto& [path, entry] : listing(deb)) {
    EXPECT_EQ(entry.owner, "root/root") << path;
    if (entry.mode[0] == 'd') {
      EXPECT_EQ(entry.mode, "drwxr-xr-x") << path;
    } else {
      files[path] = entry.mode;
    }
  }
  EXPECT_EQ(files, expected);
}

// The agent is stripped; its debug symbols are in the -dbgsym package, found
// by the agent's build ID.
TEST_F(Package, AgentIsStrippedAndItsSymbolsAreInTheDbgsymPackage) {
  const fs::path agent = below(unpack(), INSTALLED_TOOLS / "quorbel-agent");
  const std::string sections = output_of({"readelf", "--section-headers", "--wide", agent});
  for (const std::string section : {".symtab", ".debug_info", ".debug_line"}) {
    EXPECT_EQ(sections.find(" " + section + " "), std::string::npos) << section << " in " << agent;
  }

  std::smatch match;
  const std::string notes = output_of({"readelf", "--notes", agent});
  ASSERT_TRUE(std::regex_search(notes, match, std::regex("Build ID: ([0-9a-f]{2})([0-9a-f]+)")))
      << notes;
  const fs::path dbgsym = built("quorbel-agent-dbgsym_" + BUILD_VERSION + "_" + arch + ".deb");
  ASSERT_TRUE(fs::exists(dbgsym)) << dbgsym << " was not made";
  const fs::path symbols =
      below(unpack(dbgsym, "dbgsym"),
            fs::path("/usr/lib/debug/.build-id") / match[1].str() / (match[2].str() + ".debug"));
  ASSERT_TRUE(fs::exists(symbols)) << symbols;
  EXPECT_NE(output_of({"readelf", "--section-headers", "--wide", symbols}).find(" .debug_info "),
            std::string::npos);
}

// Debian's default profile, over the .changes: every package of the build.
TEST_F(Package, LintianFindsNoErrorsAndNoWarnings) {
  const fs::path changes = built("quorbel-agent_" + BUILD_VERSION + "_" + arch + ".changes");
  ASSERT_TRUE(fs::exists(changes)) << changes;
  const CommandResult lintian = run_command({"lintian", changes.string()}, 280s);
  ASSERT_TRUE(lintian.finished) << "lintian did not end in time";
  EXPECT_EQ(lintian.status, 0) << lintian.out << lintian.err;
  for (const auto& line : lines_of(lintian.out)) {
    EXPECT_FALSE(line.starts_with("E: ") || line.starts_with("W: ")) << line;
  }
}

// On a fresh install the postinst enables both user units for every account
// (the links themselves are made then, not shipped). Run against a
// deb-systemd-helper that answers as on a machine where the package was never
// installed, and records its calls; login_test.cpp runs the real one.
TEST_F(Package, InstallingEnablesBothUserUnits) {
  const fs::path control = scratch.scratch() / "control";
  output_of({"dpkg-deb", "--control", deb.string(), control.string()});
  const fs::path fake_bin = scratch.scratch() / "bin";
  const fs::path calls = scratch.scratch() / "helper.calls";
  write_executable(fake_bin / "deb-systemd-helper",
                   "#!/bin/sh\n"
                   "echo \"$*\" >> '" +
                       calls.string() +
                       "'\n"
                       "for arg in \"$@\"; do\n"
                       // Never installed: no state file yet. was-enabled
                       // is true on a first install.
                       "  case \"$arg\" in debian-installed|is-enabled) exit 1 ;; esac\n"
                       "done\n"
                       "exit 0\n");
  const std::vector<std::string> env = {"PATH=" + fake_bin.string() + ":" + getenv("PATH"),
                                        "DPKG_ROOT="};
  ASSERT_TRUE(fs::exists(control / "postinst"));
  const CommandResult postinst =
      run_command({"sh", (control / "postinst").string(), "configure"}, 60s, {.env = env});
  EXPECT_TRUE(postinst.ok()) << postinst.err;
  const std::string recorded = read_file(calls);
  std::set<std::string> enabled;
  for (const auto& line : lines_of(recorded)) {
    if (line.find(" enable ") != std::string::npos) enabled.insert(line);
  }
  const std::set<std::string> expected = {"--user enable quorbel-agent.service",
                                          "--user enable quorbel-agent.socket"};
  EXPECT_EQ(enabled, expected) << recorded;
  for (const auto& entry : listing(deb)) {
    EXPECT_EQ(entry.first.find(".wants/"), std::string::npos) << entry.first;
  }
}

}  // namespace
}  // namespace quorbel::testing
