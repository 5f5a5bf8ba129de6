#ifndef KIV_TESTS_SUPPORT_COMPLETION_RECORD_H_
#define KIV_TESTS_SUPPORT_COMPLETION_RECORD_H_

#include <gtest/gtest.h>

#include <functional>
#include <optional>

#include "kiv/platform/dispatch/main_queue.h"
#include "kiv/platform/error/error.h"
#include "tests/support/main_queue_wait.h"

namespace kiv::testing {

// What a mutation's completion reported, and how often; it checks that the completion
// runs on the main queue.
struct CompletionRecord {
  int calls = 0;
  bool success = false;
  std::optional<Error> error;

  std::function<void(bool, const std::optional<Error>&)> completion() {
    return [this](bool ok, const std::optional<Error>& e) {
      EXPECT_TRUE(MainQueue::shared().isCurrent());
      ++calls;
      success = ok;
      error = e;
    };
  }
  bool wait() {
    return waitFor([this] { return calls > 0; });
  }
};

}  // namespace kiv::testing

#endif  // KIV_TESTS_SUPPORT_COMPLETION_RECORD_H_
