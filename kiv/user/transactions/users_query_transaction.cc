/*
 * Builds the service request and the store query for the user list from the same keyword and sort
 * order, so both describe the same list. Replies are not returned to the caller: processResult()
 * writes the users into the store, where queryFromStore() finds them.
 */
#include "kiv/user/transactions/users_query_transaction.h"

#include "kiv/live_data/store_transaction.h"
#include "kiv/network/coordinator/network_request.h"
#include "kiv/platform/json/json_reader.h"
#include "kiv/platform/store/store.h"
#include "kiv/user/model/user_model.h"

namespace kiv {

std::string KivUsersQueryTransaction::valueForSortType(KivUserSortType sortType) {
  switch (sortType) {
    case KivUserSortType::firstCreated:
      return "firstCreated";
    case KivUserSortType::lastCreated:
      return "lastCreated";
    // Takes displayName and any value without a case; queryFromStore() falls back the same way,
    // which keeps both orders in step.
    default:
      return "displayName";
  }
}

nlohmann::json KivUsersQueryTransaction::params() const {
  nlohmann::json params = {{"sortBy", valueForSortType(sortBy_)}};
  // The keyword is dereferenced only here and in the filter below, both behind isAllUsers(), which
  // is true for a missing one.
  if (!isAllUsers()) params["search"] = *keyword_;
  return params;
}

StoreResults KivUsersQueryTransaction::queryFromStore(Store& store) {
  StoreResults users = store.objects<KivUserModel>();
  // The keyword is a bound value of the predicate, never text of the query.
  if (!isAllUsers()) users = users.where(StorePredicate::containsCaseInsensitive("displayName", *keyword_));
  switch (sortBy_) {
    case KivUserSortType::firstCreated:
      return users.sorted("createdAt", true);
    case KivUserSortType::lastCreated:
      return users.sorted("createdAt", false);
    default:
      return users.sorted("displayName", true);
  }
}

std::shared_ptr<KivNetworkRequest> KivUsersQueryTransaction::requestForPageType(
    KivPageType pageType) {
  nlohmann::json page = params();
  // When there are no options for this page type, the key is left out.
  if (auto options = pageOptions(pageType, {{"limit", kPageLimit}})) {
    page["options"] = std::move(*options);
  }
  return KivNetworkRequest::requestWithEndpoint(endpoint(), std::move(page));
}

void KivUsersQueryTransaction::processResult(const nlohmann::json& result, KivPageType,
                                             Store& store) {
  readPagingOf(result);
  const nlohmann::json* results = json::arrayAt(result, "results");
  if (!results) return;
  kivTransactionWithBlock(store, [&] {
    // One write covers the page. A rejected entry yields null and the loop goes on.
    for (const auto& user : *results) KivUserModel::kivCreateOrUpdateInStore(store, user);
  });
}

}  // namespace kiv
