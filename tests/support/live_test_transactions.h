#ifndef KIV_TESTS_SUPPORT_LIVE_TEST_TRANSACTIONS_H_
#define KIV_TESTS_SUPPORT_LIVE_TEST_TRANSACTIONS_H_

// Small user transactions over "user.get" and "user.query", for the tests of live
// objects and lists, and an observer that records what it was given.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "kiv/live_data/collection.h"
#include "kiv/live_data/object.h"
#include "kiv/user/model/user.h"
#include "kiv/user/model/user_model.h"

namespace kiv::testing {

class UserGetTestTransaction : public KivObjectTransactionProtocol {
 public:
  explicit UserGetTestTransaction(std::string userId) : userId_(std::move(userId)) {}
  std::shared_ptr<KivNetworkRequest> request() override;
  std::shared_ptr<KivStoreModel> processResult(const nlohmann::json& result, Store& store) override;
  void processError(const Error& error, Store& store) override;
  std::shared_ptr<KivStoreModel> preprocessWithStore(Store& store) override;

  std::vector<Error> errors;

 private:
  std::string userId_;
};

// All stored users by userId, paged by the service's tokens.
class UsersQueryTestTransaction : public KivCollectionTransactionProtocol {
 public:
  StoreResults queryFromStore(Store& store) override;
  std::shared_ptr<KivNetworkRequest> requestForPageType(KivPageType pageType) override;
  void processResult(const nlohmann::json& result, KivPageType pageType, Store& store) override;
  bool hasNext() override { return nextToken_.has_value(); }
  bool hasPrevious() override { return previousToken_.has_value(); }
  void processError(const Error& error, KivPageType pageType, Store& store) override;

  std::vector<KivPageType> pagesWritten;
  std::vector<std::pair<KivPageType, Error>> errors;

 private:
  std::optional<std::string> nextToken_;
  std::optional<std::string> previousToken_;
};

KivModelTransformer userTransformer(const std::shared_ptr<KivClient>& client);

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

// Runs the main queue until everything posted so far, and everything that posts in
// turn, up to `hops` deep, has run.
bool drainMainQueue(int hops = 6);

}  // namespace kiv::testing

#endif  // KIV_TESTS_SUPPORT_LIVE_TEST_TRANSACTIONS_H_
