// The owners of the frame's connections, looked up on a thread of their own:
// the look-up walks every TCP socket of the computer, which other accounts
// can make many of, and no loop waits for that. A connection's requests are
// routed only once its look-up has answered.
#pragma once

#include <pthread.h>
#include <sys/types.h>

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "service/sockets/peer_facts.hpp"
#include "service/sockets/socket_owner.hpp"

namespace quorbel {

class OwnerLookUps {
 public:
  // Called on the look-up thread with the owner found.
  using Answer = std::function<void(std::optional<uid_t>)>;
  // Called on the look-up thread before each look-up (the frame's
  // before_owner_look_up hook, for tests).
  using BeforeLookUp = std::function<void(const ConnectionEnds&)>;

  // Starts the thread; throws std::system_error when it cannot.
  OwnerLookUps(OwnerSource source, std::vector<std::string> tables, BeforeLookUp before = {});
  ~OwnerLookUps();
  OwnerLookUps(const OwnerLookUps&) = delete;
  OwnerLookUps& operator=(const OwnerLookUps&) = delete;

  // Looks up the owner of the client's socket of `ends` (`own_inode`: the
  // accepted socket's), and calls `answer` with it, in the order asked.
  // From any thread; may throw std::bad_alloc.
  void ask(const ConnectionEnds& ends, ino_t own_inode, Answer answer);

  // Ends the thread; what is still asked is dropped, unanswered. Later calls
  // do nothing.
  void stop();

 private:
  struct Asked {
    ConnectionEnds ends;
    ino_t own_inode;
    Answer answer;
  };
  static void* run(void* self);
  void look_up_each();

  SocketOwners owners_;
  BeforeLookUp before_;
  std::mutex mutex_;
  std::condition_variable asked_or_stopping_;
  std::deque<Asked> asked_;
  bool stopping_ = false;
  pthread_t thread_{};
};

}  // namespace quorbel
