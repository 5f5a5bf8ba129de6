#ifndef KIV_CHANNEL_CHANNEL_EVENTS_H_
#define KIV_CHANNEL_CHANNEL_EVENTS_H_

#include <string>
#include <vector>

namespace kiv {

class Store;

// The ban of other users, inside the caller's write: their stored messages in the
// channel get no data and are marked deleted; nothing else changes. One query finds
// them, so the cost grows with the ids and the messages changed, not with their product.
void blankMessagesOfUsers(Store& store, const std::string& channelId,
                          const std::vector<std::string>& userIds);

}  // namespace kiv

#endif  // KIV_CHANNEL_CHANNEL_EVENTS_H_
