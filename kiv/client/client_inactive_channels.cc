// The client's inactive-channel sync, run once per client object after its first
// connection.
#include <set>

#include "kiv/channel/model/channel.h"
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

// Every stored channel the service does not list among the user's channels. With
// "exceeded" the service cannot say which channels went inactive, which is no evidence
// that the user left any: the member channels are listed again, page by page, and only
// the stored ones missing from that list count as inactive.
std::vector<std::string> storedChannelsNotIn(Store& store, const std::set<std::string>& listed) {
  std::vector<std::string> ids;
  StoreResults channels = store.objects<KivChannelModel>();
  if (!channels.isValid()) return ids;
  for (size_t i = 0; i < channels.count(); ++i) {
    auto channel = channels.at<KivChannelModel>(i);
    if (channel && !listed.count(channel->channelId())) ids.push_back(channel->channelId());
  }
  return ids;
}

// A service whose tokens never end would keep the sync asking for ever: past this many
// pages the list counts as unknown and nothing is marked.
constexpr int kMaxMemberChannelPages = 1000;
constexpr int kMemberChannelPageSize = 100;

using ListedHandler = std::function<void(std::optional<std::set<std::string>> listed)>;

// Asks one page of the user's member channels of every kind, then the next, until a
// page names no next one; `done` gets the ids, or none when a page failed or the pages
// did not end. Each page waits for a connection and is kept with the sync's request.
void listMemberChannels(const std::weak_ptr<KivClient>& weak,
                        std::shared_ptr<std::set<std::string>> listed,
                        std::optional<std::string> token, int pagesLeft, ListedHandler done) {
  auto self = weak.lock();
  if (!self) return;
  if (pagesLeft <= 0) {
    done(std::nullopt);
    return;
  }
  nlohmann::json types = nlohmann::json::array();
  for (KivChannelType type : {KivChannelType::standard, KivChannelType::private_,
                              KivChannelType::broadcast, KivChannelType::conversation}) {
    types.push_back(KivChannel::valueForChannelType(type));
  }
  nlohmann::json params = {
      {"filter", KivChannel::valueForChannelQueryFilter(KivChannelQueryFilter::member)},
      {"types", std::move(types)},
      {"options", token ? nlohmann::json{{"token", *token}}
                        : nlohmann::json{{"last", kMemberChannelPageSize}}}};
  self->ongoingRequests()["getInactiveChannelIds"] = self->coordinator()->beginRetryableRequest(
      KivNetworkRequest::requestWithEndpoint("channel.query", std::move(params)),
      [weak, listed, pagesLeft, done](const std::shared_ptr<KivNetworkRequest>&,
                                      const std::optional<nlohmann::json>& result,
                                      const std::optional<Error>& error) {
        if (!weak.lock()) return;
        if (error || !result) {
          done(std::nullopt);
          return;
        }
        const nlohmann::json* results = json::arrayAt(*result, "results");
        if (!results) {
          done(std::nullopt);
          return;
        }
        for (const auto& item : *results) {
          const nlohmann::json* channel = json::objectAt(item, "channel");
          auto channelId = channel ? json::stringAt(*channel, "channelId") : std::nullopt;
          if (channelId) listed->insert(*channelId);
        }
        const nlohmann::json* paging = json::objectAt(*result, "paging");
        auto next = paging ? json::stringAt(*paging, "next") : std::nullopt;
        if (!next || next->empty()) {
          done(std::move(*listed));
          return;
        }
        listMemberChannels(weak, listed, std::move(next), pagesLeft - 1, done);
      });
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
      [weak, handler](const std::shared_ptr<KivNetworkRequest>&,
                      const std::optional<nlohmann::json>& result,
                      const std::optional<Error>& error) {
        auto self = weak.lock();
        // A logout in between ends the request with an error: nothing is kept then.
        if (!self || error || !result) return;
        Store& store = *self->dataStore_;
        kivTransactionWithBlock(
            store, [&] { KivInactiveChannelsDateModel::kivCreateOrUpdateInStore(store, *result); });
        if (!json::boolAt(*result, "exceeded").value_or(false)) {
          if (handler) handler(json::asStringArray(json::member(*result, "channelIds")));
          return;
        }
        listMemberChannels(weak, std::make_shared<std::set<std::string>>(), std::nullopt,
                           kMaxMemberChannelPages,
                           [weak, handler](std::optional<std::set<std::string>> listed) {
                             auto self = weak.lock();
                             if (!self || !self->dataStore_ || !handler) return;
                             // A list that could not be read says nothing: nothing is marked.
                             if (!listed) return;
                             handler(storedChannelsNotIn(*self->dataStore_, *listed));
                           });
      });
}

}  // namespace kiv
