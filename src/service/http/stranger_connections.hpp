// Connections whose account is not yet known or is not served: they have a
// budget of their own, so that other accounts, whatever they open, can never
// crowd out the connections of the accounts the agent serves. When the budget
// is full, a new connection takes the place of the oldest stranger, which is
// closed.
#pragma once

#include <cstddef>
#include <memory>
#include <mutex>

namespace quorbel {

class StrangerConnections;

// A connection that can be a stranger.
class Stranger {
 public:
  // Closes the connection on its own loop; from any thread.
  virtual void evict() = 0;

 protected:
  ~Stranger() = default;

 private:
  friend class StrangerConnections;
  // While listed, its neighbours on the list (a stranger's destructor takes
  // it off first), and itself, held weakly: the list holds no memory of its
  // own, so a crowd of strangers leaves none behind among the heap's pages.
  Stranger* older_ = nullptr;
  Stranger* newer_ = nullptr;
  std::weak_ptr<Stranger> held_;
  bool listed_ = false;
};

class StrangerConnections {
 public:
  explicit StrangerConnections(std::size_t budget) : budget_(budget) {}
  // Before the first connection comes.
  void set_budget(std::size_t budget) { budget_ = budget; }

  // Lists `stranger` as the newest. When the budget was full, the oldest is
  // taken off the list and returned, for the caller to evict (none when it
  // is ending already).
  std::shared_ptr<Stranger> enter(const std::shared_ptr<Stranger>& stranger);
  // Takes the oldest off the list and returns it, for the caller to evict
  // (none when there is none, or it is ending already).
  std::shared_ptr<Stranger> take_oldest();
  // Takes `stranger` off the list, if it is on it; from any thread.
  void leave(Stranger& stranger) noexcept;
  std::size_t count();

 private:
  std::shared_ptr<Stranger> take_oldest_locked();
  void unlink(Stranger& stranger) noexcept;

  std::mutex mutex_;
  std::size_t budget_;
  Stranger* oldest_ = nullptr;
  Stranger* newest_ = nullptr;
  std::size_t count_ = 0;
};

}  // namespace quorbel
