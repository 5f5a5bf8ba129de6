#include "kiv/client/store_clean_up.h"

#include <unordered_set>
#include <utility>

#include "kiv/channel/channel_participation.h"
#include "kiv/channel/model/channel_model.h"
#include "kiv/channel/model/channel_user_model.h"
#include "kiv/live_data/store_transaction.h"
#include "kiv/message/model/message_model.h"

namespace kiv {

const std::vector<int64_t>& messageCountThreshold() {
  static const std::vector<int64_t> thresholds = {10000, 50000, 100000};
  return thresholds;
}

const std::vector<int64_t>& lifetimeThresholdInDays() {
  static const std::vector<int64_t> days = {365, 31, 7};
  return days;
}

int64_t indexOfCountThreshold(int64_t count, const std::vector<int64_t>& thresholds) {
  for (size_t i = thresholds.size(); i-- > 0;) {
    if (count >= thresholds[i]) return static_cast<int64_t>(i);
  }
  return kNotFound;
}

void cleanUp(Store& store, const std::optional<std::string>& currentUserId) {
  cleanUpNotMemberChannels(store, currentUserId);
  cleanUpOldMessages(store);
}

void cleanUpNotMemberChannels(Store& store, const std::optional<std::string>& currentUserId) {
  if (!currentUserId) return;
  StoreResults rows = store.objects<KivChannelUserModel>();
  if (!rows.isValid()) return;
  // Only the user's own row tells whether the user still belongs to the channel: a
  // banned or departed member listed in a member list does not.
  rows = rows.where(StorePredicate::equal("userId", StoreValue(*currentUserId)) &&
                    StorePredicate::notEqual("membership", StoreValue("member")));
  std::vector<std::string> channelIds;
  for (size_t i = 0; i < rows.count(); ++i) {
    auto row = rows.at<KivChannelUserModel>(i);
    if (auto channelId = row ? row->channelId() : std::nullopt) channelIds.push_back(*channelId);
  }
  for (const auto& channelId : channelIds) {
    KivChannelParticipation::removeDataOfChannel(channelId, store, *currentUserId);
  }
}

void cleanUpOldMessages(Store& store) {
  if (!store.objects<KivMessageModel>().isValid()) return;
  const int64_t band =
      indexOfCountThresholdInStore<KivMessageModel>(store, messageCountThreshold());
  const auto& lifetimes = lifetimeThresholdInDays();
  if (band < 0 || band >= static_cast<int64_t>(lifetimes.size())) return;
  purgeAllMessagesInChannelsWithLifetimeThreshold(store, lifetimes[static_cast<size_t>(band)]);
}

void purgeAllMessagesInChannelsWithLifetimeThreshold(Store& store, int64_t days) {
  purgeAllMessagesInChannelsWhereAllMessagesAreBefore(
      store, std::chrono::system_clock::now() - std::chrono::hours(24) * days);
}

void purgeAllMessagesInChannelsWhereAllMessagesAreBefore(Store& store, StoreDate cutOff) {
  StoreResults messages = store.objects<KivMessageModel>();
  StoreResults channels = store.objects<KivChannelModel>();
  if (!messages.isValid() || !channels.isValid()) return;
  const StoreValue at(cutOff);
  // A channel goes only when its newest fetch is older than the cut-off, which takes a
  // message fetched before it; with none (one look along the fetch-time index, in its
  // order) no channel goes.
  if (messages.where(StorePredicate::less("_lastFetchTime", at)).sorted("_lastFetchTime").empty()) {
    return;
  }
  std::vector<std::string> channelIds;
  for (size_t i = 0; i < channels.count(); ++i) {
    if (auto channel = channels.at<KivChannelModel>(i)) channelIds.push_back(channel->channelId());
  }
  // The channels that keep their messages are those with a message fetched since the
  // cut-off. When such messages are few they are read once (a look along the index,
  // then each record); else each channel is looked at: whichever reads less, so the cost
  // grows with the channels, not with the messages.
  StoreResults recent =
      messages.where(StorePredicate::greaterOrEqual("_lastFetchTime", at)).sorted("_lastFetchTime");
  constexpr size_t kRecordReadsPerChannelLook = 8;
  std::optional<std::unordered_set<std::string>> active;
  if (recent.count() <= kRecordReadsPerChannelLook * channelIds.size()) {
    active.emplace();
    for (size_t i = 0; i < recent.count(); ++i) {
      auto message = recent.at<KivMessageModel>(i);
      if (auto channelId = message ? message->channelId() : std::nullopt)
        active->insert(*channelId);
    }
  }
  for (const auto& channelId : channelIds) {
    StoreResults ofChannel =
        messages.where(StorePredicate::equal("channelId", StoreValue(channelId)));
    const bool keeps =
        active ? active->count(channelId) > 0
               : !ofChannel.where(StorePredicate::greaterOrEqual("_lastFetchTime", at)).empty();
    if (keeps) continue;
    // A message never fetched (an echo the service has not answered) is never the reason
    // to purge, and it stays: the service holds no copy of it to fetch again.
    StoreResults fetched = ofChannel.where(StorePredicate::isNotNull("_lastFetchTime") &&
                                           StorePredicate::not_(isUnsentMessage()));
    if (fetched.empty()) continue;
    kivTransactionWithBlock(store, [&] { store.deleteObjects(fetched); });
  }
}

StorePredicate isUnsentMessage() {
  return StorePredicate::equal("syncState",
                               StoreValue(static_cast<int64_t>(KivSyncState::syncing))) ||
         StorePredicate::equal("syncState", StoreValue(static_cast<int64_t>(KivSyncState::failed)));
}

void inactiveChannels(Store& store, const std::vector<std::string>& channelIds,
                      const std::string& currentUserId) {
  const std::string member =
      KivChannelUserModel::stringForMembershipType(KivChannelMembershipType::member);
  for (const auto& channelId : channelIds) {
    auto channel = store.objectForPrimaryKey<KivChannelModel>(StoreValue(channelId));
    if (!channel || channel->currentUserMembership() != member) continue;
    KivChannelParticipation::updateUserTypeForChannel(channelId, currentUserId, store,
                                                      KivChannelMembershipType::none);
  }
}

StoreResults syncingEchoes(Store& store) {
  StoreResults messages = store.objects<KivMessageModel>();
  if (!messages.isValid()) return messages;
  return messages.where(
      StorePredicate::equal("syncState", StoreValue(static_cast<int64_t>(KivSyncState::syncing))));
}

std::vector<std::string> failUnsentEchoes(Store& store) {
  std::vector<std::string> ids;
  StoreResults syncing = syncingEchoes(store);
  if (!syncing.isValid()) return ids;
  // Taken out first: the live results shrink as each one is marked.
  std::vector<std::shared_ptr<KivMessageModel>> echoes;
  for (size_t i = 0; i < syncing.count(); ++i) {
    if (auto echo = syncing.at<KivMessageModel>(i)) echoes.push_back(std::move(echo));
  }
  if (echoes.empty()) return ids;
  auto failed = kivTransactionWithBlock(store, [&] {
    for (const auto& echo : echoes) echo->setSyncState(KivSyncState::failed);
  });
  if (failed) return ids;
  for (const auto& echo : echoes) ids.push_back(echo->messageId());
  return ids;
}

}  // namespace kiv
