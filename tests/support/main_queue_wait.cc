/*
 * Runs the main queue in slices of at most 5 ms, so a condition changed outside the queue is
 * tested again with the next slice.
 */
#include "tests/support/main_queue_wait.h"

#include <algorithm>

#include "kiv/platform/dispatch/main_queue.h"

namespace kiv::testing {

bool waitFor(const std::function<bool()>& condition, std::chrono::milliseconds timeout) {
  auto until = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    auto left = until - std::chrono::steady_clock::now();
    // A time-out of zero still tests the condition once.
    if (left <= std::chrono::steady_clock::duration::zero()) return condition();
    auto slice = std::min<std::chrono::steady_clock::duration>(left, std::chrono::milliseconds(5));
    if (MainQueue::shared().runUntil(condition, slice)) return true;
  }
}

}  // namespace kiv::testing
