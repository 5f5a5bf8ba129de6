#ifndef KIV_TESTS_SUPPORT_MAIN_QUEUE_WAIT_H_
#define KIV_TESTS_SUPPORT_MAIN_QUEUE_WAIT_H_

#include <chrono>
#include <functional>

namespace kiv::testing {

// Runs the main queue until the condition holds or the time-out passes; answers
// whether it held. Checks at least every few milliseconds, so conditions that
// other threads or processes make true (the service's reports) are seen too.
bool waitFor(const std::function<bool()>& condition,
             std::chrono::milliseconds timeout = std::chrono::seconds(10));

}  // namespace kiv::testing

#endif  // KIV_TESTS_SUPPORT_MAIN_QUEUE_WAIT_H_
