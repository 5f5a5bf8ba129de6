#ifndef KIV_LIVE_DATA_DATA_STATUS_H_
#define KIV_LIVE_DATA_DATA_STATUS_H_

#include <cstdint>

namespace kiv {

// What a live object or list shows.
enum class KivDataStatus : int64_t {
  notExist = 0,  // no record is shown
  local = 1,     // a stored record is shown and the service has not answered yet
  fresh = 2,     // the shown data came from, or was refreshed by, the service's answer
  error = 3,     // the watched record was deleted
};

// Whether a live object or list is waiting for the service.
enum class KivLoadingStatus : int64_t {
  notLoading = 0,
  loading = 1,
  loaded = 2,
};

}  // namespace kiv

#endif  // KIV_LIVE_DATA_DATA_STATUS_H_
