#ifndef KIV_LIVE_DATA_INTERNAL_KEEP_ALIVE_H_
#define KIV_LIVE_DATA_INTERNAL_KEEP_ALIVE_H_

#include <cstddef>
#include <memory>

namespace kiv::live_internal {

// Keeps an operation object (a creator, a reactor) alive from the start of a call
// until that call's completion has run, so that the app may drop it at once. The
// object holds itself through this, and the answers of its calls hold it weakly:
// copies of an answer's handler may be destroyed on the network threads, and the
// object, with the client it holds, must only ever be freed on the main queue.
// Used on the main queue.
template <class T>
class KeepAlive {
 public:
  void begin(std::shared_ptr<T> self) {
    if (calls_++ == 0) self_ = std::move(self);
  }
  // Ends one call. The caller holds a reference of its own, so letting go of the last
  // call never frees the object inside this function.
  void end() {
    if (calls_ > 0 && --calls_ == 0) self_.reset();
  }
  size_t calls() const { return calls_; }

 private:
  size_t calls_ = 0;
  std::shared_ptr<T> self_;
};

}  // namespace kiv::live_internal

#endif  // KIV_LIVE_DATA_INTERNAL_KEEP_ALIVE_H_
