// The channel server events: the class-level set-up of the channel repository binds a
// responder for each, and each brings the data store up to date.
#include "kiv/channel/channel_events.h"

#include <algorithm>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include "kiv/channel/channel_participation.h"
#include "kiv/channel/channel_repository.h"
#include "kiv/channel/model/channel_model.h"
#include "kiv/channel/model/channel_user_model.h"
#include "kiv/channel/transactions/channel_lookup_transactions.h"
#include "kiv/client/client.h"
#include "kiv/client/reading_channels_manager.h"
#include "kiv/live_data/store_transaction.h"
#include "kiv/message/model/message_model.h"
#include "kiv/network/coordinator/network_coordinator.h"
#include "kiv/platform/json/json_reader.h"
#include "kiv/platform/store/store.h"

namespace kiv {
namespace {

using Responder = void (*)(KivClient& client, const nlohmann::json& payload);

// The payload's "userIds"; none unless it is an array of strings.
std::optional<std::vector<std::string>> userIdsOf(const nlohmann::json& payload) {
  return json::asStringArray(json::member(payload, "userIds"));
}

bool listsCurrentUser(const std::optional<std::vector<std::string>>& userIds,
                      const std::optional<std::string>& currentUserId) {
  return userIds && currentUserId &&
         std::find(userIds->begin(), userIds->end(), *currentUserId) != userIds->end();
}

// One write on the client's background writer (which logout empties of this user's); a
// failure reaches the client's error delegate.
void writeLater(KivClient& client, std::function<void(Store& store)> write) {
  client.kivAsyncBackgroundStoreWrite(std::move(write));
}

// "channel.didJoin" and "channel.didLeave": the stored channel takes the new member
// count. A payload without one (or with no count in range) says nothing of the count,
// which stays as stored.
void updateMemberCount(KivClient& client, const nlohmann::json& payload) {
  auto channelId = json::stringAt(payload, "channelId");
  auto memberCount = json::countAt(payload, "memberCount");
  if (!channelId || !memberCount) return;
  writeLater(client, [channelId = *channelId, memberCount = *memberCount](Store& store) {
    auto channel = store.objectForPrimaryKey<KivChannelModel>(StoreValue(channelId));
    if (channel) channel->setMemberCount(memberCount);
  });
}

// The event does not say who joined: when the stored channel does not count the user as
// a member, the user may be the one added back, so the service is asked for the channel
// (its answer carries the user's own membership).
void channelDidJoin(KivClient& client, const nlohmann::json& payload) {
  updateMemberCount(client, payload);
  auto channelId = json::stringAt(payload, "channelId");
  if (!channelId || !client.dataStore() || !client.currentUserId()) return;
  auto channel = client.dataStore()->objectForPrimaryKey<KivChannelModel>(StoreValue(*channelId));
  if (channel && channel->currentUserMembership() != KivChannelUserModel::stringForMembershipType(
                                                         KivChannelMembershipType::member)) {
    KivChannelRepository::requestChannel(*channelId, client.shared_from_this());
  }
}

// The current user among those who left (or were removed): reading stops and the own
// membership becomes "none", as leaving does.
void channelDidLeave(KivClient& client, const nlohmann::json& payload) {
  updateMemberCount(client, payload);
  auto channelId = json::stringAt(payload, "channelId");
  auto currentUserId = client.currentUserId();
  if (!channelId || !listsCurrentUser(userIdsOf(payload), currentUserId)) return;
  client.readingManager().stopReadingChannel(*channelId);
  writeLater(client, [channelId = *channelId, userId = *currentUserId](Store& store) {
    KivChannelParticipation::updateUserTypeForChannel(channelId, userId, store,
                                                      KivChannelMembershipType::none);
  });
}

// The service's own channel object, which a pushed update may change: the user's own
// standing and read position come with the user's member item, never here.
nlohmann::json serviceChannelFields(const nlohmann::json& channel) {
  nlohmann::json kept = channel;  // an object
  kept.erase("currentUserMembership");
  kept.erase("readToSegment");
  return kept;
}

// A stored channel takes the service's copy (merged by its updatedAt); a channel that
// is not stored is not made by this event.
void channelDidUpdate(KivClient& client, const nlohmann::json& payload) {
  const nlohmann::json* channel = json::objectAt(payload, "channel");
  auto channelId = channel ? json::stringAt(*channel, "channelId") : std::nullopt;
  if (!channelId || !client.dataStore() ||
      !client.dataStore()->objectForPrimaryKey<KivChannelModel>(StoreValue(*channelId))) {
    return;
  }
  writeLater(client, [fields = serviceChannelFields(*channel)](Store& store) {
    KivChannelModel::kivCreateOrUpdateInStore(store, fields);
  });
}

// The read position of the current user moves forward to the segment, on the channel
// and on the user's member row; it never goes back.
void channelDidMarkSeen(KivClient& client, const nlohmann::json& payload) {
  auto channelId = json::stringAt(payload, "channelId");
  auto segment = json::countAt(payload, "readToSegment");
  auto userId = client.currentUserId();
  // A segment out of range is no read position at all.
  if (!channelId || !segment || *segment <= 0 || !userId) return;
  writeLater(client,
             [channelId = *channelId, segment = static_cast<uint64_t>(*segment),
              key = KivChannelUserModel::primaryKeyForUser(*userId, *channelId)](Store& store) {
               auto member = store.objectForPrimaryKey<KivChannelUserModel>(StoreValue(key));
               auto channel = store.objectForPrimaryKey<KivChannelModel>(StoreValue(channelId));
               KivChannelRepository::updateReadToSegmentIfNecessaryForChannelUserModelInTransaction(
                   member, channel, segment);
             });
}

void channelDidCreate(KivClient& client, const nlohmann::json& payload) {
  auto channelId = json::stringAt(payload, "channelId");
  if (channelId) KivChannelRepository::requestChannel(*channelId, client.shared_from_this());
}

// The most user ids matched in the query itself (each is a bound value); more are
// matched against the channel's messages, read once.
constexpr size_t kBoundUserIds = 500;

// A ban of the current user bans their own membership; a ban of others blanks those
// users' stored messages in the channel (no data, deleted), all in one write, so that
// observers see the ban as one change.
void channelDidBan(KivClient& client, const nlohmann::json& payload) {
  auto channelId = json::stringAt(payload, "channelId");
  auto userIds = userIdsOf(payload);
  if (!channelId || !userIds) return;
  auto currentUserId = client.currentUserId();
  const bool bansCurrentUser = listsCurrentUser(userIds, currentUserId);
  if (bansCurrentUser) {
    client.readingManager().stopReadingChannel(*channelId);
    writeLater(client, [channelId = *channelId, userId = *currentUserId](Store& store) {
      KivChannelParticipation::updateUserTypeForChannel(channelId, userId, store,
                                                        KivChannelMembershipType::banned);
    });
    return;
  }
  writeLater(client, [channelId = *channelId, userIds = *userIds](Store& store) {
    blankMessagesOfUsers(store, channelId, userIds);
  });
}

}  // namespace

// One query finds the messages and its keys are read once.
void blankMessagesOfUsers(Store& store, const std::string& channelId,
                          const std::vector<std::string>& userIds) {
  StoreResults all = store.objects<KivMessageModel>();
  if (!all.isValid() || userIds.empty()) return;
  StorePredicate ofChannel = StorePredicate::equal("channelId", StoreValue(channelId));
  std::vector<int64_t> keys;
  if (userIds.size() <= kBoundUserIds) {
    std::vector<StoreValue> ids(userIds.begin(), userIds.end());
    keys = all.where(std::move(ofChannel) && StorePredicate::in("userId", std::move(ids)))
               .keys()
               .toVector();
  } else {
    const std::unordered_set<std::string> banned(userIds.begin(), userIds.end());
    for (int64_t key : all.where(std::move(ofChannel)).keys().toVector()) {
      auto message = std::dynamic_pointer_cast<KivMessageModel>(all.objectForKey(key));
      auto userId = message ? message->userId() : std::nullopt;
      if (userId && banned.count(*userId)) keys.push_back(key);
    }
  }
  static const int data = KivMessageModel::storeSchema().indexOf("data");
  static const int isDeleted = KivMessageModel::storeSchema().indexOf("isDeleted");
  for (int64_t key : keys) {
    if (auto message = all.objectForKey(key)) {
      message->setValues({{data, StoreValue()}, {isDeleted, StoreValue(true)}});
    }
  }
}

void KivChannelRepository::setupRepositoryWithClient(const std::shared_ptr<KivClient>& client) {
  if (!client || !client->coordinator()) return;
  const std::pair<const char*, Responder> events[] = {
      {channelDidLeaveEvent(), channelDidLeave},   {channelDidJoinEvent(), channelDidJoin},
      {channelDidUpdateEvent(), channelDidUpdate}, {channelDidMarkSeenEvent(), channelDidMarkSeen},
      {channelDidCreateEvent(), channelDidCreate}, {channelDidBanEvent(), channelDidBan},
  };
  std::weak_ptr<KivClient> weak = client;
  for (const auto& [name, respond] : events) {
    client->coordinator()->bind(
        name, [weak, respond = respond](const std::string&, const nlohmann::json& payload) {
          if (auto self = weak.lock()) respond(*self, payload);
        });
  }
}

void KivChannelRepository::requestChannel(const std::string& channelId,
                                          const std::shared_ptr<KivClient>& client) {
  if (!client || !client->coordinator()) return;
  auto transaction = std::make_shared<KivChannelGetTransaction>(channelId);
  transaction->setCurrentUserId(client->currentUserId());
  auto request = transaction->request();
  if (!request) return;
  std::weak_ptr<KivClient> weak = client;
  client->coordinator()->beginRequest(
      std::move(request), [weak, transaction](const std::shared_ptr<KivNetworkRequest>&,
                                              const std::optional<nlohmann::json>& result,
                                              const std::optional<Error>& error) {
        auto self = weak.lock();
        if (!self || error || !result || !self->dataStore()) return;
        transaction->processResult(*result, *self->dataStore());
      });
}

}  // namespace kiv
