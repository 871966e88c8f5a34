// Who owns a well-known name on the bus (the tray's watcher, the
// notification server): its owner's unique name, followed through the bus's
// NameOwnerChanged, and asked once as the watch starts.
#pragma once

#include <functional>
#include <string>

#include "tooling/desktop/sd_calls.hpp"

namespace quorbel::desktop {

class NameWatch {
 public:
  // `changed` is called with the new owner ("" for none) each time it
  // changes, and once with the first answer.
  NameWatch(std::string name, std::function<void(const std::string& owner)> changed);
  ~NameWatch();
  NameWatch(const NameWatch&) = delete;
  NameWatch& operator=(const NameWatch&) = delete;

  // Starts following the name on `bus`; false when it could not.
  bool attach(sd_bus* bus);

  const std::string& owner() const { return owner_; }

  // Called by the bus with the owner it says.
  void owner_is(const std::string& owner);

  const std::string& name() const { return name_; }

 private:
  std::string name_;
  std::function<void(const std::string&)> changed_;
  std::string owner_;
  bool answered_ = false;
  sd_bus_slot* slot_ = nullptr;
};

}  // namespace quorbel::desktop
