/*
 * Looks up one user in the store by id, builds the request that fetches it, and imports the first
 * entry of the reply in a single write.
 */
#include "kiv/user/transactions/user_get_transaction.h"

#include "kiv/live_data/store_transaction.h"
#include "kiv/network/coordinator/network_request.h"
#include "kiv/platform/json/json_reader.h"
#include "kiv/platform/store/store.h"
#include "kiv/user/model/user_model.h"

namespace kiv {

std::shared_ptr<KivNetworkRequest> KivUserGetTransaction::request() {
  return KivNetworkRequest::requestWithEndpoint(endpoint(), params());
}

std::shared_ptr<KivStoreModel> KivUserGetTransaction::preprocessWithStore(Store& store) {
  return store.objectForPrimaryKey<KivUserModel>(userId_);
}

std::shared_ptr<KivStoreModel> KivUserGetTransaction::processResult(const nlohmann::json& result,
                                                                    Store& store) {
  const nlohmann::json* results = json::arrayAt(result, "results");
  // The empty check has to come before front(), which is undefined on an empty array.
  if (!results || results->empty()) return nullptr;
  std::shared_ptr<KivStoreModel> record;
  kivTransactionWithBlock(store, [&] {
    record = KivUserModel::kivCreateOrUpdateInStore(store, results->front());
  });
  // Still null when the import rejected the entry, for example one without a string userId.
  return record;
}

}  // namespace kiv
