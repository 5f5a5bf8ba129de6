/*
 * Turns a channel operation into a socket request and writes its answer to the store as a channel
 * row and a member row. The endpoint and parameters come from the subclass; the answer goes
 * through processResult, which opens the write and hands the result to importChannelItem. That
 * step opens no write of its own, so a caller with many items can import them all in one.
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
  kivTransactionWithBlock(store, [&] {
    // An empty id is passed on as no id; as "" it would differ from the answered id and the
    // channel would be skipped.
    row = importChannelItem(store, result, hasChannelId() ? channelId_ : std::nullopt,
                            currentUserId_);
  });
  return row;
}

std::shared_ptr<KivChannelModel> KivChannelObjectTransaction::importChannelItem(
    Store& store, const nlohmann::json& item, const std::optional<std::string>& askedChannelId,
    const std::optional<std::string>& currentUserId) {
  const nlohmann::json* channel = json::objectAt(item, "channel");
  const nlohmann::json* member = json::objectAt(item, "channelUser");
  const auto answeredId = channel ? json::stringAt(*channel, "channelId") : std::nullopt;
  // A channel without an id counts as a mismatch too. The member item is judged separately,
  // against the asked id, so it can still be imported.
  if (askedChannelId && answeredId != askedChannelId) channel = nullptr;
  const auto about = askedChannelId ? askedChannelId : answeredId;
  // With neither an asked nor an answered id there is nothing to check the member item against, so
  // it is dropped.
  if (member && (!about || json::stringAt(*member, "channelId") != about ||
                 (currentUserId && json::stringAt(*member, "userId") != currentUserId))) {
    member = nullptr;
  }
  std::shared_ptr<KivChannelModel> row;
  if (channel) {
    nlohmann::json copy = *channel;
    if (member) {
      for (auto [from, to] : {std::pair{"membership", "currentUserMembership"},
                              std::pair{"readToSegment", "readToSegment"}}) {
        if (const nlohmann::json* value = json::member(*member, from)) {
          copy[to] = *value;
        } else {
          // Without this, the channel object's own value would be imported as the user's. With a
          // member item, a channel saying 3 for "readToSegment" yields 5 if the member says 5, and
          // leaves the stored value alone if the member says nothing.
          copy.erase(to);
        }
      }
    }
    row = KivChannelModel::kivCreateOrUpdateInStore(store, copy);
    // A channel object older than the stored one leaves the row as it was, but the
    // member item is the user's standing now.
    auto membership = member ? json::stringAt(*member, "membership") : std::nullopt;
    if (row && membership && row->currentUserMembership() != *membership) {
      row->setCurrentUserMembership(*membership);
    }
  }
  if (member) KivChannelUserModel::kivCreateOrUpdateInStore(store, *member);
  return row;
}

std::shared_ptr<KivStoreModel> KivChannelObjectTransaction::storedChannel(Store& store) const {
  if (!channelId_) return nullptr;
  return store.objectForPrimaryKey<KivChannelModel>(StoreValue(*channelId_));
}

}  // namespace kiv
