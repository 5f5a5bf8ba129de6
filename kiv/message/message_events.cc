#include "kiv/message/message_events.h"

#include <algorithm>
#include <chrono>
#include <vector>

#include "kiv/channel/channel_repository.h"
#include "kiv/channel/model/channel_model.h"
#include "kiv/channel/model/channel_user_model.h"
#include "kiv/client/client.h"
#include "kiv/client/reading_channels_manager.h"
#include "kiv/live_data/store_transaction.h"
#include "kiv/message/message_repository.h"
#include "kiv/message/model/message_model.h"
#include "kiv/message/model/message_reaction_model.h"
#include "kiv/network/coordinator/network_coordinator.h"
#include "kiv/platform/json/json_reader.h"
#include "kiv/platform/store/store.h"
#include "kiv/platform/time/iso8601.h"
#include "kiv/user/model/user_model.h"

namespace kiv {
namespace {

// Callers keep the index in a function-local static, so the look-up by name runs once per call
// site and not once per event.
int messageProperty(const char* name) { return KivMessageModel::storeSchema().indexOf(name); }

// Whether a dictionary holds what a listed message shows: its sender, the service's
// creation time and its data.
bool holdsAWholeMessage(const nlohmann::json& message) {
  const auto userId = json::stringAt(message, "userId");
  return userId && !userId->empty() && json::objectAt(message, "data") &&
         kivDateFromISO8601String(json::stringAt(message, "createdAt"));
}

// Whether an event about a message may write it: always when it is stored; a message
// the device has never seen only from a whole copy, so that a payload with little more
// than an id leaves no blank row in the channel's list.
bool mayWrite(Store& store, const nlohmann::json& message) {
  if (holdsAWholeMessage(message)) return true;
  const auto messageId = json::stringAt(message, "messageId");
  return messageId && store.objectForPrimaryKey<KivMessageModel>(StoreValue(*messageId));
}

// Imports each message of the payload with `alsoSet` in its own row write, hands each
// stored record and its dictionary to `each`, then imports the users. With
// `onlyWholeNew`, a message not stored is written only from a whole copy (mayWrite).
template <class Each>
void importPayload(Store& store, const nlohmann::json& payload, const StoreAlsoSet& alsoSet,
                   Each each, bool onlyWholeNew = false) {
  if (const nlohmann::json* messages = json::arrayAt(payload, "messages")) {
    for (const auto& message : *messages) {
      if (onlyWholeNew && !mayWrite(store, message)) continue;
      auto record = KivMessageModel::kivCreateOrUpdateInStore(store, message, alsoSet);
      if (record) each(*record, message);
    }
  }
  if (const nlohmann::json* users = json::arrayAt(payload, "users")) {
    for (const auto& user : *users) KivUserModel::kivCreateOrUpdateInStore(store, user);
  }
}

// The import of an update or a deletion: it changes what is stored, and makes no row of
// a message the device has not seen unless the payload holds the whole message.
template <class Each>
void importChanges(Store& store, const nlohmann::json& payload, const StoreAlsoSet& alsoSet,
                   Each each) {
  importPayload(store, payload, alsoSet, std::move(each), true);
}

// The sync state every event's messages are written with, and `more` beside it.
StoreAlsoSet synced(std::optional<std::pair<int, StoreValue>> more = std::nullopt) {
  static const int syncState = messageProperty("syncState");
  // Sized up front because the slots are assigned by index: a delete gets two entries, the sync
  // state and then isDeleted, while an update gets the sync state alone.
  StoreAlsoSet values(more ? 2 : 1);
  values[0].first = syncState;
  values[0].second = StoreValue(static_cast<int64_t>(KivSyncState::synced));
  if (more) values[1] = std::move(*more);
  return values;
}

void applyLatestReaction(Store& store, KivMessageModel& record, const nlohmann::json& latest,
                         const std::optional<std::string>& currentUserId) {
  const auto userId = json::stringAt(latest, "userId");
  const auto reactionName = json::stringAt(latest, "reactionName");
  const auto reactionId = json::stringAt(latest, "reactionId");
  const auto eventName = json::stringAt(latest, "eventName");
  const bool adding = eventName == "add";
  const bool removing = eventName == "remove";
  if (!adding && !removing) return;

  // A name holding the list separator would read back as several names: the reaction
  // record keeps it, the own list does not.
  if (userId && userId == currentUserId && reactionName && isStorableReactionName(*reactionName)) {
    std::vector<std::string> mine =
        KivMessageModel::convertStringToArray(record.myReactions().value_or(""));
    const bool holds = std::find(mine.begin(), mine.end(), *reactionName) != mine.end();
    if (adding && !holds) {
      mine.push_back(*reactionName);
      record.setMyReactions(KivMessageModel::convertArrayToString(std::move(mine)));
    } else if (removing && holds) {
      mine.erase(std::remove(mine.begin(), mine.end(), *reactionName), mine.end());
      record.setMyReactions(KivMessageModel::convertArrayToString(std::move(mine)));
    }
  }
  if (adding) {
    nlohmann::json reaction = latest;
    if (reactionId) reaction["_id"] = *reactionId;
    if (userId) reaction["reactorId"] = *userId;
    if (const nlohmann::json* name = json::member(latest, "userDisplayName")) {
      reaction["reactorDisplayName"] = *name;
    }
    // Without a reaction id there is no record to key: nothing is written.
    KivMessageReactionModel::kivCreateOrUpdateInStore(store, reaction);
  } else if (reactionId) {
    auto stored = store.objectForPrimaryKey<KivMessageReactionModel>(StoreValue(*reactionId));
    if (stored) store.deleteObject(*stored);
  }
}

}  // namespace

void moveChannelForNewMessage(Store& store, const KivMessageModel& record,
                              std::optional<StoreDate> activity,
                              const std::optional<std::string>& currentUserId,
                              const std::set<std::string>& readingChannelIds) {
  const auto channelId = record.channelId();
  if (!channelId) return;
  auto channel = store.objectForPrimaryKey<KivChannelModel>(StoreValue(*channelId));
  if (!channel) return;
  static const int messageCount = KivChannelModel::storeSchema().indexOf("messageCount");
  static const int lastActivity = KivChannelModel::storeSchema().indexOf("lastActivity");
  const int64_t segment = record.channelSegment();
  // Both in one row write: this runs for every message that arrives. Activity only moves
  // forward: a device clock behind the service's must not move the channel down the list.
  std::vector<std::pair<int, StoreValue>> values = {
      {messageCount, StoreValue(std::max(channel->messageCount(), segment))}};
  const auto storedActivity = channel->lastActivity();
  if (activity && (!storedActivity || *storedActivity < *activity)) {
    values.emplace_back(lastActivity, StoreValue(*activity));
  }
  channel->setValues(std::move(values));
  if (!readingChannelIds.count(*channelId)) return;
  std::shared_ptr<KivChannelUserModel> member;
  if (currentUserId) {
    member = store.objectForPrimaryKey<KivChannelUserModel>(
        StoreValue(KivChannelUserModel::primaryKeyForUser(*currentUserId, *channelId)));
  }
  // The read position is unsigned: a local echo's -1 would read as the largest
  // position and mark every later message read.
  KivChannelRepository::updateReadToSegmentIfNecessaryForChannelUserModelInTransaction(
      member, channel, static_cast<uint64_t>(std::max<int64_t>(segment, 0)));
}

void writeMessageDidCreateInStore(Store& store, const nlohmann::json& payload,
                                  const std::optional<std::string>& currentUserId,
                                  const std::set<std::string>& readingChannelIds) {
  // The service's creation time is kept: lists order by it and the edit check compares
  // the service's edit time with it. Only a message that has none takes its arrival.
  const StoreDate now = std::chrono::system_clock::now();
  const StoreAlsoSet alsoSet = synced();
  importPayload(store, payload, alsoSet, [&](KivMessageModel& record, const nlohmann::json&) {
    if (!record.createdAt()) record.setCreatedAt(now);
    moveChannelForNewMessage(store, record, record.createdAt(), currentUserId, readingChannelIds);
  });
}

void writeMessageDidUpdateInStore(Store& store, const nlohmann::json& payload,
                                  const std::optional<std::string>& currentUserId) {
  importChanges(store, payload, synced(),
                [&](KivMessageModel& record, const nlohmann::json& message) {
                  if (const nlohmann::json* latest = json::objectAt(message, "latestReaction")) {
                    applyLatestReaction(store, record, *latest, currentUserId);
                  }
                });
}

void writeMessageDidDeleteInStore(Store& store, const nlohmann::json& payload) {
  static const int isDeleted = messageProperty("isDeleted");
  importChanges(store, payload, synced(std::make_pair(isDeleted, StoreValue(true))),
                [](KivMessageModel&, const nlohmann::json&) {});
}

void bindMessageEvents(const std::shared_ptr<KivClient>& client) {
  auto coordinator = client ? client->coordinator() : nullptr;
  if (!coordinator) return;
  std::weak_ptr<KivClient> weak = client;
  coordinator->bind(KivMessageRepository::messageDidCreateEvent(), [weak](const std::string&,
                                                                          nlohmann::json payload) {
    auto client = weak.lock();
    if (!client) return;
    // Both are read here, on the main queue, where they change.
    auto userId = client->currentUserId();
    std::set<std::string> reading = client->readingManager().readingChannelIds();
    client->kivAsyncBackgroundStoreWrite(
        [payload = std::move(payload), userId, reading = std::move(reading)](Store& store) {
          writeMessageDidCreateInStore(store, payload, userId, reading);
        });
  });
  coordinator->bind(KivMessageRepository::messageDidUpdateEvent(),
                    [weak](const std::string&, nlohmann::json payload) {
                      auto client = weak.lock();
                      if (!client) return;
                      auto userId = client->currentUserId();
                      client->kivAsyncBackgroundStoreWrite(
                          [payload = std::move(payload), userId](Store& store) {
                            writeMessageDidUpdateInStore(store, payload, userId);
                          });
                    });
  coordinator->bind(KivMessageRepository::messageDidDeleteEvent(), [weak](const std::string&,
                                                                          nlohmann::json payload) {
    auto client = weak.lock();
    if (!client) return;
    client->kivAsyncBackgroundStoreWrite([payload = std::move(payload)](Store& store) {
      writeMessageDidDeleteInStore(store, payload);
    });
  });
}

}  // namespace kiv
