#ifndef KIV_NETWORK_SESSION_STATUS_OBSERVERS_H_
#define KIV_NETWORK_SESSION_STATUS_OBSERVERS_H_

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>

namespace kiv {

// Observers of the session's "status": each lasts while its token is held.
// (Kept local to the session until the platform's observer helper takes over.)
class StatusObservers {
 public:
  using Handler = std::function<void()>;

  [[nodiscard]] std::shared_ptr<void> add(Handler handler);
  // Calls every observer, in the order added, without holding the lock.
  void notify() const;

 private:
  struct State {
    mutable std::mutex mutex;
    uint64_t nextId = 0;
    std::map<uint64_t, Handler> handlers;
  };
  std::shared_ptr<State> state_ = std::make_shared<State>();
};

}  // namespace kiv

#endif  // KIV_NETWORK_SESSION_STATUS_OBSERVERS_H_
