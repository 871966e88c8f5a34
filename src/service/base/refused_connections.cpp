#include "service/base/refused_connections.hpp"

#include <mutex>

namespace quorbel {

namespace {

struct Record {
  std::mutex mutex;
  RefusedConnections refused;
};

Record& record() {
  static auto* instance = new Record;  // a loop may still count while the process ends
  return *instance;
}

}  // namespace

void count_refused_connection(std::optional<uid_t> uid) {
  auto& kept = record();
  std::lock_guard lock(kept.mutex);
  ++kept.refused.count;
  kept.refused.last_uid = uid;
}

RefusedConnections refused_connections() {
  auto& kept = record();
  std::lock_guard lock(kept.mutex);
  return kept.refused;
}

}  // namespace quorbel
