/*
 * Carries the steps channel calls share. request asks the subclass for its endpoint and parameters
 * once the required input is there, and processResult imports the answer's channel and member
 * parts in one store write, answering the channel row.
 */
#include "kiv/channel/transactions/channel_object_transaction.h"

#include "kiv/channel/model/channel_model.h"
#include "kiv/channel/model/channel_user_model.h"
#include "kiv/live_data/store_transaction.h"
#include "kiv/network/coordinator/network_request.h"
#include "kiv/platform/json/json_reader.h"
#include "kiv/platform/store/store.h"

namespace kiv {

nlohmann::json KivChannelObjectTransaction::params() const {
  // Starts as an object because a default json is null, and a call without an id should send {}.
  nlohmann::json params = nlohmann::json::object();
  if (channelId_) params["channelId"] = *channelId_;
  return params;
}

std::shared_ptr<KivNetworkRequest> KivChannelObjectTransaction::request() {
  if (!hasRequiredInput()) return nullptr;
  return KivNetworkRequest::requestWithEndpoint(endpoint(), params());
}

std::shared_ptr<KivStoreModel> KivChannelObjectTransaction::processResult(
    const nlohmann::json& result, Store& store) {
  std::shared_ptr<KivChannelModel> row;
  kivTransactionWithBlock(store, [&] { row = importChannelItem(store, result); });
  return row;
}

std::shared_ptr<KivChannelModel> KivChannelObjectTransaction::importChannelItem(
    Store& store, const nlohmann::json& item) {
  const nlohmann::json* channel = json::objectAt(item, "channel");
  const nlohmann::json* member = json::objectAt(item, "channelUser");
  std::shared_ptr<KivChannelModel> row;
  if (channel) {
    nlohmann::json copy = *channel;
    if (member) {
      // The member part decides both values. Where it lacks one, the channel's own is erased too:
      // a channel with readToSegment 7 beside a member without that key is imported with no
      // readToSegment.
      for (auto [from, to] : {std::pair{"membership", "currentUserMembership"},
                              std::pair{"readToSegment", "readToSegment"}}) {
        if (const nlohmann::json* value = json::member(*member, from)) {
          copy[to] = *value;
        } else {
          copy.erase(to);
        }
      }
    }
    row = KivChannelModel::kivCreateOrUpdateInStore(store, copy);
  }
  // The member row is written even when the item has no channel; the answer is then null.
  if (member) KivChannelUserModel::kivCreateOrUpdateInStore(store, *member);
  return row;
}

std::shared_ptr<KivStoreModel> KivChannelObjectTransaction::storedChannel(Store& store) const {
  if (!channelId_) return nullptr;
  return store.objectForPrimaryKey<KivChannelModel>(StoreValue(*channelId_));
}

}  // namespace kiv
