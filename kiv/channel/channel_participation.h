#ifndef KIV_CHANNEL_CHANNEL_PARTICIPATION_H_
#define KIV_CHANNEL_CHANNEL_PARTICIPATION_H_

#include <memory>
#include <string>
#include <vector>

#include "kiv/channel/internal/channel_action.h"
#include "kiv/channel/model/channel_types.h"
#include "kiv/live_data/model_protocol.h"

namespace kiv {

class KivClient;
class KivCollection;
class Store;

// The current user's and other users' membership of one channel: leave, add and remove
// members, start and stop reading, and the member lists. The socket calls go out once,
// at once (a missing connection fails them); their completions run on the main queue,
// and each call keeps this object alive until it is answered. A call that lacks its
// input (no channel id, no user ids) reports 800110 and sends nothing.
class KivChannelParticipation : public channel_internal::ChannelActionTarget {
 public:
  static std::shared_ptr<KivChannelParticipation> initWithClient(std::shared_ptr<KivClient> client,
                                                                 std::string channelId) {
    return std::make_shared<KivChannelParticipation>(sharedOnlyKey(), std::move(client),
                                                     std::move(channelId));
  }
  using ChannelActionTarget::ChannelActionTarget;

  // "channel.leave". Once the service accepted it, the current user's member row and the
  // channel's current-user membership read "none"; nothing is deleted and reading goes on.
  void leaveWithCompletion(Completion completion);
  // "channel.addUsers" / "channel.removeUsers"; nothing is written locally.
  void addUsers(const std::vector<std::string>& userIds, Completion completion);
  void removeUsers(const std::vector<std::string>& userIds, Completion completion);
  // Announces the reading, then moves the local read position to the channel's message
  // count (in a background write; only forward).
  void startReading();
  void updateReadToSegment();
  void stopReading();

  // Member row -> KivChannelMembership with this object's client; holds this object.
  KivModelTransformer channelUserTransformer();
  std::shared_ptr<KivCollection> memberships();
  std::shared_ptr<KivCollection> membershipsForFilter(KivChannelMembershipFilter filter);

  // In one write of `store`: the user's member row and the channel's current-user
  // membership take the type's string; missing rows are skipped.
  static void updateUserTypeForChannel(const std::string& channelId, const std::string& userId,
                                       Store& store, KivChannelMembershipType type);
  // In one write of `store`: the channel row, all its member rows, all its messages and
  // the given user's privileges row in it. Other users' privileges rows stay.
  static void removeDataOfChannel(const std::string& channelId, Store& store,
                                  const std::string& currentUserId);

 private:
  void sendUserList(const char* endpoint, const std::vector<std::string>& userIds,
                    Completion completion);
};

}  // namespace kiv

#endif  // KIV_CHANNEL_CHANNEL_PARTICIPATION_H_
