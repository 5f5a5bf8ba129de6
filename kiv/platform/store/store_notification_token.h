#ifndef KIV_PLATFORM_STORE_STORE_NOTIFICATION_TOKEN_H_
#define KIV_PLATFORM_STORE_STORE_NOTIFICATION_TOKEN_H_

#include <functional>

namespace kiv {

// The registration of one observer of a live result or record. Observation ends when
// the token is invalidated, released or moved over. Use it on its store's queue.
class [[nodiscard]] StoreNotificationToken {
 public:
  StoreNotificationToken() = default;
  explicit StoreNotificationToken(std::function<void()> cancel) : cancel_(std::move(cancel)) {}
  StoreNotificationToken(StoreNotificationToken&& other) noexcept
      : cancel_(std::move(other.cancel_)) {
    other.cancel_ = nullptr;
  }
  StoreNotificationToken& operator=(StoreNotificationToken&& other) noexcept {
    if (this != &other) {
      invalidate();
      cancel_ = std::move(other.cancel_);
      other.cancel_ = nullptr;
    }
    return *this;
  }
  StoreNotificationToken(const StoreNotificationToken&) = delete;
  StoreNotificationToken& operator=(const StoreNotificationToken&) = delete;
  ~StoreNotificationToken() { invalidate(); }

  void invalidate() {
    if (cancel_) {
      auto cancel = std::move(cancel_);
      cancel_ = nullptr;
      cancel();
    }
  }
  bool isValid() const { return static_cast<bool>(cancel_); }

 private:
  std::function<void()> cancel_;
};

}  // namespace kiv

#endif  // KIV_PLATFORM_STORE_STORE_NOTIFICATION_TOKEN_H_
