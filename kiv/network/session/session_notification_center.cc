/*
 * Keeps observers in one list and calls those whose name and object address both match. Matches
 * are copied under the lock and run after it is released, so an observer added during a post is
 * first called by a later one.
 */
#include "kiv/network/session/session_notification_center.h"

namespace kiv {

void SessionNotificationCenter::addObserver(const std::string& name, const void* object,
                                            Observer observer) {
  std::lock_guard<std::mutex> lock(mutex_);
  entries_.push_back({name, object, std::move(observer)});
}

void SessionNotificationCenter::post(const std::string& name, const void* object) {
  std::vector<Observer> matching;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    for (const auto& entry : entries_) {
      if (entry.name == name && entry.object == object) matching.push_back(entry.observer);
    }
  }
  // Called without the lock: an observer may add observers.
  for (const auto& observer : matching) observer();
}

}  // namespace kiv
