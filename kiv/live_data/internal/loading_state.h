#ifndef KIV_LIVE_DATA_INTERNAL_LOADING_STATE_H_
#define KIV_LIVE_DATA_INTERNAL_LOADING_STATE_H_

#include <mutex>

#include "kiv/live_data/data_status.h"

namespace kiv::live_internal {

// The loading status of a live object or list behind its own lock, which covers only
// the test-and-set that keeps a second request from starting while one is loading.
class LoadingState {
 public:
  KivLoadingStatus get() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return status_;
  }
  void set(KivLoadingStatus status) {
    std::lock_guard<std::mutex> lock(mutex_);
    status_ = status;
  }
  // Moves to loading and answers YES, or answers NO when already loading.
  bool beginLoading() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (status_ == KivLoadingStatus::loading) return false;
    status_ = KivLoadingStatus::loading;
    return true;
  }

 private:
  mutable std::mutex mutex_;
  KivLoadingStatus status_ = KivLoadingStatus::notLoading;
};

}  // namespace kiv::live_internal

#endif  // KIV_LIVE_DATA_INTERNAL_LOADING_STATE_H_
