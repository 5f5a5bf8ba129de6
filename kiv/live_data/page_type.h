#ifndef KIV_LIVE_DATA_PAGE_TYPE_H_
#define KIV_LIVE_DATA_PAGE_TYPE_H_

#include <cstdint>

namespace kiv {

// Which page of a list to ask for.
enum class KivPageType : uint64_t {
  first = 0,
  next = 1,
  previous = 2,
};

}  // namespace kiv

#endif  // KIV_LIVE_DATA_PAGE_TYPE_H_
