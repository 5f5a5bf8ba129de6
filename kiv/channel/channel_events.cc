// The channel server events: the class-level set-up of the channel repository binds a
// responder for each, and each brings the data store up to date.
#include <algorithm>
#include <optional>
#include <string>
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
// count. A payload without one says nothing of the count, which stays as stored.
void updateMemberCount(KivClient& client, const nlohmann::json& payload) {
  auto channelId = json::stringAt(payload, "channelId");
  auto memberCount = json::intAt(payload, "memberCount");
  if (!channelId || !memberCount) return;
  writeLater(client, [channelId = *channelId, memberCount = *memberCount](Store& store) {
    auto channel = store.objectForPrimaryKey<KivChannelModel>(StoreValue(channelId));
    if (channel) channel->setMemberCount(memberCount);
  });
}

void channelDidJoin(KivClient& client, const nlohmann::json& payload) {
  updateMemberCount(client, payload);
}

void channelDidLeave(KivClient& client, const nlohmann::json& payload) {
  updateMemberCount(client, payload);
  auto channelId = json::stringAt(payload, "channelId");
  if (channelId && listsCurrentUser(userIdsOf(payload), client.currentUserId())) {
    client.readingManager().stopReadingChannel(*channelId);
  }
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
  writeLater(client, [channel = *channel](Store& store) {
    KivChannelModel::kivCreateOrUpdateInStore(store, channel);
  });
}

// The read position of the current user moves forward to the segment, on the channel
// and on the user's member row; it never goes back.
void channelDidMarkSeen(KivClient& client, const nlohmann::json& payload) {
  auto channelId = json::stringAt(payload, "channelId");
  auto segment = json::intAt(payload, "readToSegment");
  auto userId = client.currentUserId();
  // A negative segment is no read position at all.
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
    StoreResults all = store.objects<KivMessageModel>();
    if (!all.isValid()) return;
    for (const auto& userId : userIds) {
      StoreResults messages = all.where(StorePredicate::equal("channelId", StoreValue(channelId)) &&
                                        StorePredicate::equal("userId", StoreValue(userId)));
      for (size_t i = 0; i < messages.count(); ++i) {
        if (auto message = messages.at<KivMessageModel>(i)) {
          message->setDataValue(std::nullopt);
          message->setIsDeleted(true);
        }
      }
    }
  });
}

}  // namespace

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
