/*
 * Looks up one message and brings the stored copy up to date from the reply. request() builds the
 * call from the virtual endpoint() and params(), and processResult writes the reply's first
 * message and first user. KivMessageGetTransaction supplies its own params and offers the row
 * already stored, if there is one, before the reply arrives.
 */
#include "kiv/message/transactions/message_get_transaction.h"

#include "kiv/live_data/store_transaction.h"
#include "kiv/message/model/message_model.h"
#include "kiv/network/coordinator/network_request.h"
#include "kiv/platform/json/json_reader.h"
#include "kiv/platform/store/store.h"
#include "kiv/user/model/user_model.h"

namespace kiv {
namespace {

// The pointer leads into result and is valid only as long as result is. A missing list and an
// empty one both give null.
const nlohmann::json* firstOf(const nlohmann::json& result, const char* key) {
  const nlohmann::json* list = json::arrayAt(result, key);
  return list && !list->empty() ? &list->front() : nullptr;
}

}  // namespace

nlohmann::json KivMessageObjectTransaction::params() const {
  nlohmann::json params = nlohmann::json::object();
  if (messageId_) params["messageId"] = *messageId_;
  return params;
}

std::shared_ptr<KivNetworkRequest> KivMessageObjectTransaction::request() {
  if (!hasMessageId()) return nullptr;
  return KivNetworkRequest::requestWithEndpoint(endpoint(), params());
}

std::shared_ptr<KivStoreModel> KivMessageObjectTransaction::processResult(
    const nlohmann::json& result, Store& store) {
  const nlohmann::json* message = firstOf(result, "messages");
  if (!message) return nullptr;
  const nlohmann::json* user = firstOf(result, "users");
  std::shared_ptr<KivMessageModel> record;
  kivTransactionWithBlock(store, [&] {
    record = KivMessageModel::kivCreateOrUpdateInStore(store, *message);
    if (user) KivUserModel::kivCreateOrUpdateInStore(store, *user);
  });
  return record;
}

nlohmann::json KivMessageGetTransaction::params() const {
  // Without an id this gives [""], but request() returns before calling it in that case.
  return {{"messageIds", nlohmann::json::array({messageId().value_or("")})}};
}

std::shared_ptr<KivStoreModel> KivMessageGetTransaction::preprocessWithStore(Store& store) {
  if (!hasMessageId()) return nullptr;
  return store.objectForPrimaryKey<KivMessageModel>(StoreValue(*messageId()));
}

}  // namespace kiv
