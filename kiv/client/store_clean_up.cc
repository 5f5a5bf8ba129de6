#include "kiv/client/store_clean_up.h"

#include <utility>

#include "kiv/channel/channel_participation.h"
#include "kiv/channel/model/channel_model.h"
#include "kiv/channel/model/channel_user_model.h"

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
  // The message purge joins here once the message record is part of the store: it
  // counts the messages (indexOfCountThresholdInStore) and purges by the band's lifetime.
  (void)store;
}

void purgeAllMessagesInChannelsWithLifetimeThreshold(Store& store, int64_t days) {
  purgeAllMessagesInChannelsWhereAllMessagesAreBefore(
      store, std::chrono::system_clock::now() - std::chrono::hours(24) * days);
}

void purgeAllMessagesInChannelsWhereAllMessagesAreBefore(Store& store, StoreDate cutOff) {
  // Stubbed with the message record: nothing to purge until messages are stored.
  (void)store;
  (void)cutOff;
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

}  // namespace kiv
