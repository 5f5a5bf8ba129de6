#include "tests/support/live_test_transactions.h"

#include "kiv/live_data/store_transaction.h"
#include "kiv/platform/dispatch/main_queue.h"
#include "kiv/platform/json/json_reader.h"
#include "tests/support/main_queue_wait.h"

namespace kiv::testing {

std::shared_ptr<KivNetworkRequest> UserGetTestTransaction::request() {
  return KivNetworkRequest::requestWithEndpoint("user.get", nlohmann::json{{"userIds", {userId_}}});
}

std::shared_ptr<KivStoreModel> UserGetTestTransaction::processResult(const nlohmann::json& result,
                                                                     Store& store) {
  const auto* results = json::arrayAt(result, "results");
  if (!results || results->empty()) return nullptr;
  std::shared_ptr<KivUserModel> record;
  kivTransactionWithBlock(
      store, [&] { record = KivUserModel::kivCreateOrUpdateInStore(store, (*results)[0]); });
  return record;
}

void UserGetTestTransaction::processError(const Error& error, Store&) { errors.push_back(error); }

std::shared_ptr<KivStoreModel> UserGetTestTransaction::preprocessWithStore(Store& store) {
  return store.objectForPrimaryKey<KivUserModel>(StoreValue(userId_));
}

StoreResults UsersQueryTestTransaction::queryFromStore(Store& store) {
  return store.objects<KivUserModel>().sorted("userId");
}

std::shared_ptr<KivNetworkRequest> UsersQueryTestTransaction::requestForPageType(
    KivPageType pageType) {
  nlohmann::json params = {{"sortBy", "displayName"}};
  if (pageType == KivPageType::first) params["options"] = {{"limit", 20}};
  if (pageType == KivPageType::next) params["options"] = {{"token", nextToken_.value_or("")}};
  if (pageType == KivPageType::previous)
    params["options"] = {{"token", previousToken_.value_or("")}};
  return KivNetworkRequest::requestWithEndpoint("user.query", params);
}

void UsersQueryTestTransaction::processResult(const nlohmann::json& result, KivPageType pageType,
                                              Store& store) {
  pagesWritten.push_back(pageType);
  const auto* paging = json::objectAt(result, "paging");
  nextToken_ = paging ? json::stringAt(*paging, "next") : std::nullopt;
  previousToken_ = paging ? json::stringAt(*paging, "previous") : std::nullopt;
  const auto* results = json::arrayAt(result, "results");
  if (!results) return;
  kivTransactionWithBlock(store, [&] {
    for (const auto& user : *results) KivUserModel::kivCreateOrUpdateInStore(store, user);
  });
}

void UsersQueryTestTransaction::processError(const Error& error, KivPageType pageType, Store&) {
  errors.emplace_back(pageType, error);
}

KivModelTransformer userTransformer(const std::shared_ptr<KivClient>& client) {
  std::weak_ptr<KivClient> weakClient = client;
  return [weakClient](
             const std::shared_ptr<KivStoreModel>& model) -> std::shared_ptr<KivModelProtocol> {
    auto user = std::dynamic_pointer_cast<KivUserModel>(model);
    if (!user) return nullptr;
    return KivUser::initWithModel(user, weakClient.lock());
  };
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
    calls.push_back({change, error, token && *token && (*token)->invalid()});
  };
}

bool drainMainQueue(int hops) {
  bool done = false;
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
