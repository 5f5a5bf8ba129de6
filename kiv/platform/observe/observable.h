#ifndef KIV_PLATFORM_OBSERVE_OBSERVABLE_H_
#define KIV_PLATFORM_OBSERVE_OBSERVABLE_H_

#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace kiv {

namespace observe_internal {
struct Registry;
struct Entry;
}  // namespace observe_internal

// The handle of one observation. The observation lasts until release() is called or
// the token is destroyed; from then on no new call of its handler starts. A handler
// may release its own token. A token that outlives its object releases nothing.
class [[nodiscard]] ObservationToken {
 public:
  ObservationToken() = default;
  ~ObservationToken() { release(); }
  ObservationToken(ObservationToken&& other) noexcept;
  ObservationToken& operator=(ObservationToken&& other) noexcept;
  ObservationToken(const ObservationToken&) = delete;
  ObservationToken& operator=(const ObservationToken&) = delete;

  void release();
  bool isActive() const { return entry_ != nullptr; }

 private:
  friend class Observable;
  ObservationToken(std::weak_ptr<observe_internal::Registry> registry,
                   std::shared_ptr<observe_internal::Entry> entry);

  std::weak_ptr<observe_internal::Registry> registry_;
  std::shared_ptr<observe_internal::Entry> entry_;
};

// Base of objects whose named properties can be watched. The object announces a
// change of a key after the new value is in place; every handler registered for that
// key runs synchronously, in registration order, on the announcing thread. Nothing is
// delivered at registration.
//
// Observing, releasing and announcing may happen on different threads at once. A
// release made on another thread while a handler is already running does not wait
// for it, so a handler that reaches its owner holds the owner weakly.
class Observable {
 public:
  using Handler = std::function<void()>;

  Observable();
  virtual ~Observable();
  Observable(const Observable&) = delete;
  Observable& operator=(const Observable&) = delete;

  ObservationToken observe(std::string key, Handler handler);

 protected:
  void announceChange(std::string_view key);

 private:
  std::shared_ptr<observe_internal::Registry> registry_;
};

}  // namespace kiv

#endif  // KIV_PLATFORM_OBSERVE_OBSERVABLE_H_
