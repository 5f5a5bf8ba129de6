/*
 * Recording wrappers for the tests of live data. Each override notes its arguments and then hands
 * them to the library's transaction, so the store is handled as usual. The observers append to one
 * list of calls in the order they arrive.
 */
#include "tests/support/live_test_transactions.h"

#include "kiv/platform/dispatch/main_queue.h"
#include "tests/support/main_queue_wait.h"

namespace kiv::testing {

void RecordingUserGetTransaction::processError(const Error& error, Store& store) {
  errors.push_back(error);
  KivUserGetTransaction::processError(error, store);
}

void RecordingUsersQueryTransaction::processResult(const nlohmann::json& result,
                                                   KivPageType pageType, Store& store) {
  // Noted before the base class runs, so code that its processing triggers already finds the page
  // in the record.
  pagesWritten.push_back(pageType);
  KivUsersQueryTransaction::processResult(result, pageType, store);
}

void RecordingUsersQueryTransaction::processError(const Error& error, KivPageType pageType,
                                                  Store& store) {
  errors.emplace_back(pageType, error);
  KivUsersQueryTransaction::processError(error, pageType, store);
}

KivObject::Observer Deliveries::objectObserver() {
  return [this](const std::shared_ptr<KivObject>&, const std::optional<Error>& error) {
    calls.push_back({std::nullopt, error, false});
  };
}

KivCollection::Observer Deliveries::collectionObserver(
    std::shared_ptr<KivNotificationToken>* token) {
  return [this, token](const std::shared_ptr<KivCollection>&,
                       const std::optional<KivCollectionChange>& change,
                       const std::optional<Error>& error) {
    // The address of the caller's token is captured, so a token assigned after the observer was
    // made is still seen; with no address or an empty token this is false.
    calls.push_back({change, error, token && *token && (*token)->invalid()});
  };
}

bool drainMainQueue(int hops) {
  bool done = false;
  // Each hop posts the next from inside its own task: drainMainQueue(2) posts hop(1), which posts
  // hop(0), which sets done.
  std::function<void(int)> hop = [&](int left) {
    if (left == 0) {
      done = true;
      return;
    }
    MainQueue::shared().async([&hop, left] { hop(left - 1); });
  };
  hop(hops);
  return waitFor([&] { return done; });
}

}  // namespace kiv::testing
