// The client's inactive-channel sync, run once per client object after its first
// connection.
#include "kiv/channel/model/channel_model.h"
#include "kiv/client/client.h"
#include "kiv/client/inactive_channels_date_model.h"
#include "kiv/client/store_clean_up.h"
#include "kiv/live_data/store_transaction.h"
#include "kiv/network/coordinator/network_coordinator.h"
#include "kiv/platform/json/json_reader.h"
#include "kiv/platform/store/store.h"

namespace kiv {
namespace {

// The ids an answer names: every stored channel when the service says the changes
// since the marker are too many to list ("exceeded" true), else its "channelIds".
std::optional<std::vector<std::string>> inactiveChannelIdsOf(const nlohmann::json& answer,
                                                             Store& store) {
  if (json::boolAt(answer, "exceeded").value_or(false)) {
    std::vector<std::string> all;
    StoreResults channels = store.objects<KivChannelModel>();
    for (size_t i = 0; i < channels.count(); ++i) {
      if (auto channel = channels.at<KivChannelModel>(i)) all.push_back(channel->channelId());
    }
    return all;
  }
  return json::asStringArray(json::member(answer, "channelIds"));
}

}  // namespace

void KivClient::syncInactiveChannels() {
  std::weak_ptr<KivClient> weak = weak_from_this();
  getInactiveChannelsWithCompletionHandler(
      [weak](const std::optional<std::vector<std::string>>& channelIds) {
        auto self = weak.lock();
        auto userId = self ? self->currentUserId() : std::nullopt;
        if (!self || !userId || !channelIds || !self->dataStore_) return;
        inactiveChannels(*self->dataStore_, *channelIds, *userId);
      });
}

void KivClient::getInactiveChannelsWithCompletionHandler(InactiveChannelsHandler handler) {
  if (!dataStore_) return;
  nlohmann::json params = nlohmann::json::object();
  if (auto record = KivInactiveChannelsDateModel::storedRecord(*dataStore_)) {
    if (auto since = record->since()) params["since"] = *since;
  }
  std::weak_ptr<KivClient> weak = weak_from_this();
  ongoingRequests_["getInactiveChannelIds"] = coordinator_->beginRetryableRequest(
      KivNetworkRequest::requestWithEndpoint("channel.getInactiveChannelIds", std::move(params)),
      [weak, handler, sameUser = sameUserCheck()](const std::shared_ptr<KivNetworkRequest>&,
                                                  const std::optional<nlohmann::json>& result,
                                                  const std::optional<Error>& error) {
        auto self = weak.lock();
        // An answer for a user who has logged out since is not theirs to keep.
        if (!self || error || !result || !sameUser()) return;
        Store& store = *self->dataStore_;
        kivTransactionWithBlock(
            store, [&] { KivInactiveChannelsDateModel::kivCreateOrUpdateInStore(store, *result); });
        if (handler) handler(inactiveChannelIdsOf(*result, store));
      });
}

}  // namespace kiv
