// The banner the agent prints on standard output as it starts, before any
// other line: the lines the tests expect, and an agent's output split into
// the banner and what it printed after it.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorbel::testing {

using Lines = std::vector<std::string>;

inline constexpr std::size_t BANNER_LINES = 7;

// The banner of an agent of `version` started from the tools folder
// `platdir` on a machine whose architecture is `machine`, written out.
Lines expected_banner(std::string_view version, std::string_view machine, std::string_view platdir);

// The machine field of uname on this machine, which the banner shows.
std::string this_machine();

// The first BANNER_LINES lines of an agent's output, or all of them when it
// printed fewer.
Lines banner_of(const Lines& output);

// The lines an agent printed after its banner; nothing when its output does
// not even hold the whole banner.
std::optional<Lines> after_banner(const Lines& output);

}  // namespace quorbel::testing
