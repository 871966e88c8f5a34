// The environment the agent's commands get: the agent's own, less what the
// service manager said to the agent alone (its notify socket and the sockets
// it handed over). It is made once, from the environment the agent started
// with, and never changes, so that no command depends on when it starts.
#pragma once

#include <string_view>

namespace quorbel {

// Whether the entry "NAME=value" is one the service manager meant for the
// agent alone: NOTIFY_SOCKET, LISTEN_FDS, LISTEN_PID or LISTEN_FDNAMES.
bool meant_for_agent_alone(std::string_view entry);

// The agent's environment at the first call, without the entries meant for
// the agent alone, as execve takes it. Kept for the life of the process. The
// agent calls it at start, before any thread; any thread may call it later.
char* const* command_environment();

}  // namespace quorbel
