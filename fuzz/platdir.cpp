// normalise_path and make_platdir on any bytes. The input is a start path and
// a working directory, split at the first NUL (no NUL: the start path alone,
// in "/"). Every result is absolute, has no "", "." or ".." component (so no
// "//" and no trailing "/", but for "/" itself), holds only components of its
// input, and normalising it again changes nothing. A start path with an
// absolute directory does not depend on the working directory.
#include <cstddef>
#include <cstdint>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "check.hpp"
#include "service/base/locations.hpp"

namespace {

using quorbel::fuzz::require;

std::vector<std::string_view> components(std::string_view path) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  for (std::size_t slash; (slash = path.find('/', start)) != std::string_view::npos;
       start = slash + 1) {
    parts.push_back(path.substr(start, slash - start));
  }
  parts.push_back(path.substr(start));
  return parts;
}

void check_normal(const std::string& result, std::string_view source) {
  require(!result.empty() && result.front() == '/', "the result is not absolute");
  require(result == "/" || result.back() != '/', "the result ends with \"/\"");
  require(result.find("//") == std::string::npos, "the result holds \"//\"");
  const auto source_parts = components(source);
  const std::set<std::string_view> known(source_parts.begin(), source_parts.end());
  if (result != "/") {
    const auto parts = components(std::string_view(result).substr(1));
    for (const auto part : parts) {
      require(!part.empty() && part != "." && part != "..", "an empty, . or .. component");
      require(known.count(part) == 1, "a component that is not in the input");
    }
  }
  require(quorbel::normalise_path(result) == result, "normalising twice changes the result");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  check_normal(quorbel::normalise_path(input), input);

  const std::size_t nul = input.find('\0');
  const std::string_view argv0 = input.substr(0, nul);
  const std::string_view cwd = nul == std::string_view::npos ? "/" : input.substr(nul + 1);
  const std::string platdir = quorbel::make_platdir(argv0, cwd);
  check_normal(platdir, std::string(cwd) + "/" + std::string(argv0));
  if (argv0.starts_with('/')) {
    require(platdir == quorbel::make_platdir(argv0, "/elsewhere/else"),
            "an absolute start path depends on the working directory");
  }
  return 0;
}
