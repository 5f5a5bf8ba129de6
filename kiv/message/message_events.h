#ifndef KIV_MESSAGE_MESSAGE_EVENTS_H_
#define KIV_MESSAGE_MESSAGE_EVENTS_H_

#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>

#include "kiv/platform/store/store_value.h"

namespace kiv {

class KivClient;
class KivMessageModel;
class Store;

// The writes of the three message events the service pushes. Each takes the event's
// payload {"messages": [...], "users": [...]} and writes, inside the caller's write of
// `store`, every message in list order and then every user. A missing list counts as
// empty; an entry that does not import is skipped.

// What a new message of the channel (another user's, or the user's own once the service
// answered its send) does to its stored channel, inside the caller's write: the channel
// takes the larger message count, the later of its stored activity and `activity`, and,
// when `readingChannelIds` holds the channel, the read position of the channel and of the
// current user's member record follows the message's segment.
void moveChannelForNewMessage(Store& store, const KivMessageModel& record,
                              std::optional<StoreDate> activity,
                              const std::optional<std::string>& currentUserId,
                              const std::set<std::string>& readingChannelIds);

// "message.didCreate": each message becomes synced with the service's createdAt (the
// arrival time when the payload has none that parses), and its stored channel moves as
// moveChannelForNewMessage says, with that time as the activity. A negative segment (a local echo's -1) reads as 0.
void writeMessageDidCreateInStore(Store& store, const nlohmann::json& payload,
                                  const std::optional<std::string>& currentUserId,
                                  const std::set<std::string>& readingChannelIds);

// "message.didUpdate": each message is imported and made synced; its "latestReaction"
// ({"userId", "reactionName", "reactionId", "eventName": "add"|"remove",
// "userDisplayName", ...}) moves the current user's own reactions when the user is the
// reactor, and stores ("add") or deletes ("remove") the reaction record. Any other
// event name changes no reaction.
void writeMessageDidUpdateInStore(Store& store, const nlohmann::json& payload,
                                  const std::optional<std::string>& currentUserId);

// "message.didDelete": each message is imported, made synced and marked deleted; the
// record stays.
void writeMessageDidDeleteInStore(Store& store, const nlohmann::json& payload);

// Binds the three events on the client's coordinator. The responders hold the client
// weakly, read what the writes need of it on the main queue (the current user, the
// channels being read) and write on the client's background store writer, so events are
// written in the order they arrived.
void bindMessageEvents(const std::shared_ptr<KivClient>& client);

}  // namespace kiv

#endif  // KIV_MESSAGE_MESSAGE_EVENTS_H_
