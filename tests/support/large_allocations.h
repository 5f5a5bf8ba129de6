#ifndef KIV_TESTS_SUPPORT_LARGE_ALLOCATIONS_H_
#define KIV_TESTS_SUPPORT_LARGE_ALLOCATIONS_H_

#include <atomic>
#include <cstddef>

#if defined(__SANITIZE_ADDRESS__)
// The sanitizer runtime's allocation hooks; GCC ships no header that declares them.
extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*onMalloc)(const volatile void*,
                                                                          size_t),
                                                         void (*onFree)(const volatile void*));
#endif

namespace kiv::testing {

// Counts, on every thread, the allocations of at least `threshold` bytes made while an
// instance lives: each copy of a file that large is one. Needs the sanitizer's hooks.
class LargeAllocations {
 public:
  static bool available() {
#if defined(__SANITIZE_ADDRESS__)
    static const bool installed =
        __sanitizer_install_malloc_and_free_hooks(&onMalloc, &onFree) != 0;
    return installed;
#else
    return false;
#endif
  }
  explicit LargeAllocations(size_t threshold) {
    count_ = 0;
    threshold_ = threshold;
  }
  ~LargeAllocations() { threshold_ = 0; }
  int count() const { return count_.load(); }

 private:
  static void onMalloc(const volatile void*, size_t size) {
    size_t threshold = threshold_.load(std::memory_order_relaxed);
    if (threshold && size >= threshold) ++count_;
  }
  static void onFree(const volatile void*) {}

  static inline std::atomic<size_t> threshold_{0};
  static inline std::atomic<int> count_{0};
};

}  // namespace kiv::testing

#endif  // KIV_TESTS_SUPPORT_LARGE_ALLOCATIONS_H_
