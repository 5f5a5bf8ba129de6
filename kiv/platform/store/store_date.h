#ifndef KIV_PLATFORM_STORE_STORE_DATE_H_
#define KIV_PLATFORM_STORE_STORE_DATE_H_

#include <chrono>

namespace kiv {

// A stored date, as views hand it out.
using StoreDate = std::chrono::system_clock::time_point;

}  // namespace kiv

#endif  // KIV_PLATFORM_STORE_STORE_DATE_H_
