#ifndef KIV_LIVE_DATA_NOTIFICATION_TOKEN_H_
#define KIV_LIVE_DATA_NOTIFICATION_TOKEN_H_

#include <memory>

namespace kiv {

// The app's handle of one observation of a live object or live list. It holds the
// observed object strongly until it is invalidated, so holding the token keeps the live
// object alive; the live object's observer table holds the token weakly, so releasing
// the token ends the observation. Used on the main queue.
class KivNotificationToken {
 public:
  explicit KivNotificationToken(std::shared_ptr<void> object) : object_(std::move(object)) {}
  static std::shared_ptr<KivNotificationToken> initWithObject(std::shared_ptr<void> object) {
    return std::make_shared<KivNotificationToken>(std::move(object));
  }

  // Releases the observed object and ends the observation; calling it again changes nothing.
  void invalidate() {
    invalid_ = true;
    object_.reset();
  }
  bool invalid() const { return invalid_; }
  // The observed live object or list; none once invalidated.
  const std::shared_ptr<void>& object() const { return object_; }
  template <class T>
  std::shared_ptr<T> objectAs() const {
    return std::static_pointer_cast<T>(object_);
  }

  // When set, the token ends after its first delivery.
  bool notifyOnce() const { return notifyOnce_; }
  void setNotifyOnce(bool once) { notifyOnce_ = once; }

 private:
  std::shared_ptr<void> object_;
  bool invalid_ = false;
  bool notifyOnce_ = false;
};

}  // namespace kiv

#endif  // KIV_LIVE_DATA_NOTIFICATION_TOKEN_H_
