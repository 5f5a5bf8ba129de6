#ifndef KIV_CHANNEL_CHANNEL_PARTICIPATION_H_
#define KIV_CHANNEL_CHANNEL_PARTICIPATION_H_

#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "kiv/channel/model/channel_types.h"
#include "kiv/live_data/model_protocol.h"
#include "kiv/platform/error/error.h"

namespace kiv {

class KivClient;
class KivCollection;
class Store;

// The current user's and other users' membership of one channel: leave, add and remove
// members, start and stop reading, and the member lists. The socket calls go out once,
// at once (a missing connection fails them); their completions run on the main queue,
// and each call keeps this object alive until it is answered. A call that lacks its
// input (no channel id, no user ids) reports 800110 and sends nothing.
class KivChannelParticipation : public std::enable_shared_from_this<KivChannelParticipation> {
 public:
  using Completion = std::function<void(bool success, const std::optional<Error>& error)>;

  static std::shared_ptr<KivChannelParticipation> initWithClient(std::shared_ptr<KivClient> client,
                                                                 std::string channelId) {
    return std::make_shared<KivChannelParticipation>(std::move(client), std::move(channelId));
  }
  KivChannelParticipation(std::shared_ptr<KivClient> client, std::string channelId)
      : client_(std::move(client)), channelId_(std::move(channelId)) {}

  // Sends the call and hands its outcome to the completion (optional).
  void channelActionEndpoint(const std::string& endpoint, nlohmann::json params,
                             Completion completion);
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

  const std::shared_ptr<KivClient>& client() const { return client_; }
  void setClient(std::shared_ptr<KivClient> client) { client_ = std::move(client); }
  const std::string& channelId() const { return channelId_; }
  void setChannelId(std::string channelId) { channelId_ = std::move(channelId); }

 private:
  void sendUserList(const char* endpoint, const std::vector<std::string>& userIds,
                    Completion completion);

  std::shared_ptr<KivClient> client_;
  std::string channelId_;
};

}  // namespace kiv

#endif  // KIV_CHANNEL_CHANNEL_PARTICIPATION_H_
