#ifndef KIV_PLATFORM_CONTAINERS_ARRAY_EXTENSION_H_
#define KIV_PLATFORM_CONTAINERS_ARRAY_EXTENSION_H_

#include <algorithm>
#include <vector>

namespace kiv {

// True when every element of `receiver` is in `other`; an empty receiver gives true.
template <typename T>
bool containsAllElementsOf(const std::vector<T>& receiver, const std::vector<T>& other) {
  return std::all_of(receiver.begin(), receiver.end(), [&](const T& element) {
    return std::find(other.begin(), other.end(), element) != other.end();
  });
}

// Same count and containsAllElementsOf; duplicates are not counted, so [a, a, b] and
// [a, b, b] hold the same elements.
template <typename T>
bool containsExactlyTheSameElementsOf(const std::vector<T>& receiver,
                                      const std::vector<T>& other) {
  return receiver.size() == other.size() && containsAllElementsOf(receiver, other);
}

}  // namespace kiv

#endif  // KIV_PLATFORM_CONTAINERS_ARRAY_EXTENSION_H_
