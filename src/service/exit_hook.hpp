// The action run once at the orderly end of the process.
#pragma once

#include <functional>

namespace quorbel {

void install_exit_hook(std::function<void()> action);

// Runs the installed action the first time it is called; later calls do nothing.
void run_exit_hook();

}  // namespace quorbel
