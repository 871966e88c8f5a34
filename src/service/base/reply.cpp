/*
 * Builds the status 200 replies; the second field decides whether the cross-origin pair goes
 * along.
 */
#include "service/base/reply.hpp"

namespace quorbel {

Reply json_reply(std::initializer_list<JsonMember> members) {
  return Reply{200, true, "application/json", json_object(members)};
}

Reply empty_reply() {
  return Reply{200, true, {}, {}};
}

Reply empty_reply_without_cross_origin() {
  return Reply{200, false, {}, {}};
}

}  // namespace quorbel
