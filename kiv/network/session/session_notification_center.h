#ifndef KIV_NETWORK_SESSION_SESSION_NOTIFICATION_CENTER_H_
#define KIV_NETWORK_SESSION_SESSION_NOTIFICATION_CENTER_H_

#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace kiv {

// A notification centre private to one session: observers of a name and an
// object, called at once on the posting thread. Observers are never removed.
// (A stand-in until the platform's observer helper serves the same purpose.)
class SessionNotificationCenter {
 public:
  using Observer = std::function<void()>;

  void addObserver(const std::string& name, const void* object, Observer observer);
  // Calls, in the order added, every observer of the name whose object is `object`.
  void post(const std::string& name, const void* object);

 private:
  struct Entry {
    std::string name;
    const void* object;
    Observer observer;
  };
  std::mutex mutex_;
  std::vector<Entry> entries_;
};

}  // namespace kiv

#endif  // KIV_NETWORK_SESSION_SESSION_NOTIFICATION_CENTER_H_
