#include "account_listener.hpp"

#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <stdexcept>
#include <thread>
#include <vector>

#include "files.hpp"
#include "process.hpp"

namespace quorbel::testing {

namespace {

// Listens on argv[1], answers argv[2] (when not empty) to what each
// connection sends first; says "listening" once it listens.
constexpr const char* LISTENER = R"py(
import socket, sys
port, answer = int(sys.argv[1]), sys.argv[2].encode()
server = socket.socket()
server.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
server.bind(("127.0.0.1", port))
server.listen(16)
print("listening", flush=True)
while True:
    client, _ = server.accept()
    client.settimeout(2)
    try:
        if answer:
            client.recv(256)
            client.sendall(answer)
    except OSError:
        pass
    client.close()
)py";

}  // namespace

AccountListener::AccountListener(std::optional<uid_t> uid, std::uint16_t port,
                                 const std::string& answer, const std::filesystem::path& scratch) {
  std::vector<std::string> argv;
  if (uid) {
    const std::string number = std::to_string(*uid);
    argv = {"setpriv", "--reuid", number, "--regid", number, "--clear-groups"};
  }
  // Debian's python3 by its path: a python3 found first on PATH may lie in a
  // folder that another account cannot read. -I keeps the caller's folders
  // off Python's path for the same reason.
  for (const std::string word : {"/usr/bin/python3", "-I", "-c"}) argv.push_back(word);
  argv.insert(argv.end(), {LISTENER, std::to_string(port), answer});
  const std::string name = "listener-" + std::to_string(port);
  const auto out = scratch / (name + ".out");
  const auto err = scratch / (name + ".err");
  pid_ = start_program(argv, out, err, {.working_dir = "/"});
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (read_file(out).find("listening") == std::string::npos) {
    int status = 0;
    if (waitpid(pid_, &status, WNOHANG) == pid_ || std::chrono::steady_clock::now() > deadline) {
      kill(pid_, SIGKILL);
      waitpid(pid_, &status, 0);
      throw std::runtime_error("the listener on 127.0.0.1:" + std::to_string(port) +
                               " did not start: " + read_file(err));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

AccountListener::~AccountListener() {
  kill(pid_, SIGKILL);
  int status = 0;
  waitpid(pid_, &status, 0);
}

}  // namespace quorbel::testing
