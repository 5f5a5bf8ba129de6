#ifndef KIV_LIVE_DATA_INTERNAL_OBSERVER_TABLE_H_
#define KIV_LIVE_DATA_INTERNAL_OBSERVER_TABLE_H_

#include <algorithm>
#include <memory>
#include <utility>
#include <vector>

#include "kiv/live_data/notification_token.h"

namespace kiv::live_internal {

// The observers of a live object or list: tokens held weakly, observers strongly, in
// the order they were added. Deliveries work on a copy taken when they are scheduled,
// so an observer may add or invalidate tokens while it is being called.
template <class Observer>
class ObserverTable {
 public:
  struct Entry {
    std::weak_ptr<KivNotificationToken> token;
    Observer observer;
  };
  using Snapshot = std::vector<Entry>;

  std::shared_ptr<KivNotificationToken> add(std::shared_ptr<void> observed, Observer observer,
                                            bool notifyOnce) {
    purge();
    auto token = KivNotificationToken::initWithObject(std::move(observed));
    token->setNotifyOnce(notifyOnce);
    entries_.push_back({token, std::move(observer)});
    return token;
  }

  Snapshot snapshot() {
    purge();
    return entries_;
  }
  void clear() { entries_.clear(); }
  size_t size() {
    purge();
    return entries_.size();
  }

  // Calls `call(observer)` for each entry of `copy` whose token is still held and valid.
  // An error ends every observation: the token is invalidated before the call when
  // `invalidateBeforeCall` is set, else after it; a notifyOnce token ends after its call.
  template <class Call>
  static void deliver(const Snapshot& copy, bool hasError, bool invalidateBeforeCall, Call&& call) {
    for (const Entry& entry : copy) {
      auto token = entry.token.lock();
      if (!token || token->invalid()) continue;
      if (hasError && invalidateBeforeCall) token->invalidate();
      if (entry.observer) call(entry.observer);
      if (hasError || token->notifyOnce()) token->invalidate();
    }
  }

 private:
  void purge() {
    entries_.erase(std::remove_if(entries_.begin(), entries_.end(),
                                  [](const Entry& e) {
                                    auto t = e.token.lock();
                                    return !t || t->invalid();
                                  }),
                   entries_.end());
  }

  std::vector<Entry> entries_;
};

}  // namespace kiv::live_internal

#endif  // KIV_LIVE_DATA_INTERNAL_OBSERVER_TABLE_H_
