/*
 * Answers from a fixed status and the version text; neither argument is read.
 */
#include "service/base/ping.hpp"

#include "service/base/version.hpp"

namespace quorbel {

Reply ping(const ToolPaths&, const std::string&) {
  return json_reply({{"status", "OK"}, {"version", VERSION}});
}

}  // namespace quorbel
