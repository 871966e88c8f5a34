// Starts another program (no shell) for a test, with its output into files.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace quorbel::testing {

// How start_program starts a program. By default it gets this process's
// environment, working directory and process group, and reads /dev/null.
struct StartOptions {
  // NAME=value entries, each replacing the inherited entry of the same name.
  std::vector<std::string> env{};
  // False: `env` is the whole environment, nothing is inherited.
  bool inherit_env = true;
  std::optional<std::filesystem::path> working_dir{};
  // A process group of its own, which the program leads.
  bool own_group = false;
  // Standard input, and further descriptors that get that file open as well.
  std::filesystem::path input = "/dev/null";
  std::vector<int> input_also_on{};
  // Standard output on this descriptor (a pipe's end, say) rather than into
  // the file; -1: the file.
  int output_fd = -1;
};

// Starts `argv` (found on PATH when the name holds no "/") with standard
// output and error into the two files (or output on `options.output_fd`). The program gets
// descriptors 0, 1 and 2 and those of `options.input_also_on`, and no other of this process's.
// Throws when it cannot start.
pid_t start_program(const std::vector<std::string>& argv, const std::filesystem::path& out,
                    const std::filesystem::path& err, const StartOptions& options = {});

}  // namespace quorbel::testing
