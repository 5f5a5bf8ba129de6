#ifndef KIV_USER_USER_SORT_TYPE_H_
#define KIV_USER_USER_SORT_TYPE_H_

#include <cstdint>

namespace kiv {

// The order of a user list. Any other value sorts by display name.
enum class KivUserSortType : uint64_t {
  displayName = 0,
  firstCreated = 1,
  lastCreated = 2,
};

}  // namespace kiv

#endif  // KIV_USER_USER_SORT_TYPE_H_
