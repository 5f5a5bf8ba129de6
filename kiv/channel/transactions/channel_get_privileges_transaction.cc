/*
 * Fetches privileges and keeps them in one store row. The row read by preprocessWithStore is the
 * one processResult later overwrites, because both build its key from the same two ids. The user
 * id serves to pick that row; the parameters carry just the channel id.
 */
#include "kiv/channel/transactions/channel_get_privileges_transaction.h"

#include "kiv/channel/model/archived_value.h"
#include "kiv/channel/model/channel_user_privileges_model.h"
#include "kiv/live_data/store_transaction.h"
#include "kiv/network/coordinator/network_request.h"
#include "kiv/platform/json/json_reader.h"
#include "kiv/platform/store/store.h"

namespace kiv {

std::shared_ptr<KivNetworkRequest> KivChannelGetPrivilegesTransaction::request() {
  if (channelId_.empty() || userId_.empty()) return nullptr;
  return KivNetworkRequest::requestWithEndpoint(endpoint(), params());
}

std::shared_ptr<KivStoreModel> KivChannelGetPrivilegesTransaction::preprocessWithStore(
    Store& store) {
  return store.objectForPrimaryKey<KivChannelUserPrivilegesModel>(
      StoreValue(KivChannelUserPrivilegesModel::primaryKeyForUser(userId_, channelId_)));
}

std::shared_ptr<KivStoreModel> KivChannelGetPrivilegesTransaction::processResult(
    const nlohmann::json& result, Store& store) {
  nlohmann::json row = {
      {"_id", KivChannelUserPrivilegesModel::primaryKeyForUser(userId_, channelId_)}};
  // The value is kept whole, whatever it holds; an answer without one stores none.
  const nlohmann::json* results = json::member(result, "results");
  // Null is written out instead of leaving the key off, so that an older value does not outlive an
  // answer without one.
  row["privileges"] = results ? nlohmann::json::binary(archivedValue(*results)) : nullptr;
  // Declared outside the block so that the row can leave it; it stays null when the import yields
  // none.
  std::shared_ptr<KivStoreModel> stored;
  kivTransactionWithBlock(store, [&] {
    stored = KivStoreModel::kivCreateOrUpdateInStore<KivChannelUserPrivilegesModel>(store, row);
  });
  return stored;
}

}  // namespace kiv
