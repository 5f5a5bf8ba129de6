#ifndef KIV_CLIENT_STORE_CLEAN_UP_H_
#define KIV_CLIENT_STORE_CLEAN_UP_H_

// What keeps the data store, a cache that would otherwise only grow, in line with the
// service: the clean-up run at every open of the data store, and the marking of the
// channels that the inactive-channel sync names.

#include <concepts>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "kiv/live_data/store_model.h"
#include "kiv/platform/store/store.h"

namespace kiv {

// "No band": the answer of the band index when no threshold is reached.
inline constexpr int64_t kNotFound = std::numeric_limits<int64_t>::max();

// The bands of the message clean-up: from 10000, 50000 and 100000 stored messages, the
// messages of channels not fetched for 365, 31 and 7 days go.
const std::vector<int64_t>& messageCountThreshold();
const std::vector<int64_t>& lifetimeThresholdInDays();

// The largest index whose threshold `count` reaches (thresholds ascending), else
// kNotFound.
int64_t indexOfCountThreshold(int64_t count, const std::vector<int64_t>& thresholds);
// The band of the number of stored records of `Model`.
template <class Model>
requires std::derived_from<Model, KivStoreModel> int64_t
indexOfCountThresholdInStore(const Store& store, const std::vector<int64_t>& thresholds) {
  return indexOfCountThreshold(static_cast<int64_t>(store.count<Model>()), thresholds);
}

// The whole clean-up, on the thread that opened the store: the channels the current
// user is no longer a member of, then the old messages. Without a registered user
// nothing is removed.
void cleanUp(Store& store, const std::optional<std::string>& currentUserId);
// Removes, each in a write of its own, the local data of every channel in which the
// current user's own member row holds anything but "member" (they left, were removed or
// banned, or the sync marked them), but for the user's unsent messages. Other users'
// rows never remove a channel, and a channel without the user's own row stays.
void cleanUpNotMemberChannels(Store& store, const std::optional<std::string>& currentUserId);
// Once the store holds enough messages for a band, purges the channels whose newest
// fetched message is older than the band's lifetime.
void cleanUpOldMessages(Store& store);
void purgeAllMessagesInChannelsWithLifetimeThreshold(Store& store, int64_t days);
// Each stored channel whose most recently fetched message was fetched before `cutOff`
// loses all its fetched messages, in one write (its unsent messages stay);
// the others keep every message, however old.
void purgeAllMessagesInChannelsWhereAllMessagesAreBefore(Store& store, StoreDate cutOff);

// Every message echo still syncing when the store opens was sent by a request that no
// longer exists and can never be answered: each is marked failed (in one write), so that
// the app shows it as not sent. Answers their ids, for a look-up once connected (the
// message may still have reached the service); none when the write failed.
std::vector<std::string> failUnsentEchoes(Store& store);
// The echoes still marked as sending (read through the sync state's index: every opening
// of the store asks, so it must not cost the whole message table). Invalid results when
// the store holds no messages.
StoreResults syncingEchoes(Store& store);

// The messages the user wrote that the service does not hold (still sending, or failed):
// no path of the clean-up deletes them, whatever happens to their channel.
StorePredicate isUnsentMessage();

// The inactive-channel sync's marking: of the stored channels among `channelIds` in
// which the user is "member", the user's member row and the channel's current-user
// membership become "none", each channel in a write of its own.
void inactiveChannels(Store& store, const std::vector<std::string>& channelIds,
                      const std::string& currentUserId);

}  // namespace kiv

#endif  // KIV_CLIENT_STORE_CLEAN_UP_H_
