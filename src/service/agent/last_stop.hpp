// The watcher of the last stop: after a second end signal, the stop has
// nothing left to wait for (commands are ended and refused), so it ends
// within moments, unless a console line cannot be written (standard output a
// full pipe that nobody reads, a paused terminal), which would hold it for
// good. The watcher ends the process when the console is held, or when the
// stop has not ended within its grace all the same.
#pragma once

#include <chrono>
#include <functional>

namespace quorbel {

// Waits until `grace` has passed or `console_held()` says so (asked every
// 10 ms), then ends the process at once with `exit_status()`, without what
// the stop had left to print.
[[noreturn]] void end_when_stop_overruns(std::chrono::milliseconds grace,
                                         const std::function<bool()>& console_held,
                                         const std::function<int()>& exit_status);

}  // namespace quorbel
