// Console lines. Each line is written whole with its line feed in one go and
// reaches the console at once, also when it is a pipe or a file and when
// requests print side by side. A line waits for as long as the console does
// not take it (a paused terminal, a full pipe that nobody reads), and the
// lines after it wait behind it.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

namespace quorbel {

// A value from outside (a request, a tool's output) made fit to print inside
// a console line: each byte of a control character but the tab (C0, DEL, and
// both bytes of a C1 control) and each byte that is no part of well-formed
// UTF-8 is written as \xHH with upper-case hex digits. Everything else, the
// backslash too, stays as it is, so the value keeps to its one line and
// cannot drive the terminal.
std::string console_safe(std::string_view value);

// A line on standard output.
void say(std::string_view line);

// A line on standard error.
void complain(std::string_view line);

// A line has been waiting for the console to take it for `at_least` or
// longer, and still waits. Safe to call from any thread at any time.
bool console_held(std::chrono::milliseconds at_least);

}  // namespace quorbel
