#ifndef KIV_PLATFORM_STORE_STORE_SORT_DESCRIPTOR_H_
#define KIV_PLATFORM_STORE_STORE_SORT_DESCRIPTOR_H_

#include <string>

namespace kiv {

// One sort key; results always end with the row key as the final tie-breaker, in the
// direction of their last key (a newest-first list shows the row stored last first
// among equal values). Nones sort before every value in ascending order and after them
// in descending order.
struct StoreSortDescriptor {
  std::string property;
  bool ascending = true;
};

}  // namespace kiv

#endif  // KIV_PLATFORM_STORE_STORE_SORT_DESCRIPTOR_H_
