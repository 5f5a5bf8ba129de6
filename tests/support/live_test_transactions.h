#ifndef KIV_TESTS_SUPPORT_LIVE_TEST_TRANSACTIONS_H_
#define KIV_TESTS_SUPPORT_LIVE_TEST_TRANSACTIONS_H_

// The user look-up and user list of the library, with a record of what they were told,
// for the tests of live objects and lists; and an observer that records what it was given.

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "kiv/live_data/collection.h"
#include "kiv/live_data/object.h"
#include "kiv/user/transactions/user_get_transaction.h"
#include "kiv/user/transactions/users_query_transaction.h"

namespace kiv::testing {

// KivUserGetTransaction, keeping the errors it was given.
class RecordingUserGetTransaction : public KivUserGetTransaction {
 public:
  using KivUserGetTransaction::KivUserGetTransaction;
  void processError(const Error& error, Store& store) override;

  std::vector<Error> errors;
};

// KivUsersQueryTransaction, keeping the pages it wrote and the errors it was given.
class RecordingUsersQueryTransaction : public KivUsersQueryTransaction {
 public:
  using KivUsersQueryTransaction::KivUsersQueryTransaction;
  void processResult(const nlohmann::json& result, KivPageType pageType, Store& store) override;
  void processError(const Error& error, KivPageType pageType, Store& store) override;

  std::vector<KivPageType> pagesWritten;
  std::vector<std::pair<KivPageType, Error>> errors;
};

// What one observer of a live object or list received.
struct Deliveries {
  struct Call {
    std::optional<KivCollectionChange> change;
    std::optional<Error> error;
    bool tokenInvalidDuringCall = false;
  };
  std::vector<Call> calls;
  size_t size() const { return calls.size(); }
  KivObject::Observer objectObserver();
  // `token` (optional) is read during the call.
  KivCollection::Observer collectionObserver(
      std::shared_ptr<KivNotificationToken>* token = nullptr);
};

// The rows an app shows after applying `change` to the rows it showed `before`, as a
// table view's batch update does: the deletions (old rows) go, the insertions (new rows)
// are taken from `now`; as far as `now` reaches.
template <class Row>
std::vector<Row> withChangeApplied(std::vector<Row> before, const KivCollectionChange& change,
                                   const std::vector<Row>& now) {
  std::vector<size_t> deletions = change.deletions();
  std::sort(deletions.rbegin(), deletions.rend());
  for (size_t row : deletions) {
    if (row < before.size()) before.erase(before.begin() + static_cast<std::ptrdiff_t>(row));
  }
  std::vector<size_t> insertions = change.insertions();
  std::sort(insertions.begin(), insertions.end());
  for (size_t row : insertions) {
    if (row <= before.size() && row < now.size())
      before.insert(before.begin() + static_cast<std::ptrdiff_t>(row), now[row]);
  }
  before.resize(std::min(before.size(), now.size()));
  return before;
}

// Runs the main queue until everything posted so far, and everything that posts in
// turn, up to `hops` deep, has run.
bool drainMainQueue(int hops = 6);

}  // namespace kiv::testing

#endif  // KIV_TESTS_SUPPORT_LIVE_TEST_TRANSACTIONS_H_
