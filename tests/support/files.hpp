// Whole files read and written at once, for tests and their fake tools.
#pragma once

#include <filesystem>
#include <string>

namespace quorbel::testing {

// The file's bytes; empty when it cannot be read (it may not exist yet).
std::string read_file(const std::filesystem::path& path);

// Replaces the file's bytes with `text`. Throws when it cannot.
void write_file(const std::filesystem::path& path, const std::string& text);

// Writes an executable file (rwxr-xr-x), making its folders first.
void write_program(const std::filesystem::path& path, const std::string& text);

}  // namespace quorbel::testing
