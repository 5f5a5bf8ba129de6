#ifndef KIV_CHANNEL_CHANNEL_MODERATION_H_
#define KIV_CHANNEL_CHANNEL_MODERATION_H_

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "kiv/channel/internal/channel_action.h"
#include "kiv/live_data/model_protocol.h"

namespace kiv {

class KivClient;
class KivObject;

// A moderator's actions in one channel: mute, rate limit, ban, roles, and the current
// user's privileges there. Each action is one socket call sent once, at once; its
// completion runs on the main queue, and the call keeps this object alive until it is
// answered. Only the role actions write locally, once the service accepted them; the
// other effects arrive through the service's events and later reads. Periods and the
// window are given in seconds and sent in milliseconds (the largest number when that
// does not fit). No channel id, or a missing user list (an empty one for mute and ban),
// or no role: 800110, nothing sent.
class KivChannelModeration : public channel_internal::ChannelActionTarget {
 public:
  static std::shared_ptr<KivChannelModeration> initWithClient(std::shared_ptr<KivClient> client,
                                                              std::string channelId) {
    return std::make_shared<KivChannelModeration>(sharedOnlyKey(), std::move(client),
                                                  std::move(channelId));
  }
  using ChannelActionTarget::ChannelActionTarget;
  // "channel.setMutedUsers"; a period of 0 unmutes.
  void muteUsers(const std::vector<std::string>& userIds, uint64_t mutePeriod,
                 Completion completion);
  void unmuteUsers(const std::vector<std::string>& userIds, Completion completion);
  // "channel.setRateLimit"; the limit is a count and is sent as it is. All 0 removes it.
  void rateLimitPeriod(uint64_t period, uint64_t rateLimit, uint64_t rateLimitWindow,
                       Completion completion);
  void removeRateLimitWithCompletion(Completion completion);
  void banUsers(const std::vector<std::string>& userIds, Completion completion);
  void unbanUsers(const std::vector<std::string>& userIds, Completion completion);
  // "channel.addRole" / "channel.removeRole"; an empty list or role is sent as it is.
  // Once accepted, each listed user's stored member row gains the role (a row that has
  // it keeps one entry) or loses it; users without a stored row are skipped.
  void addRole(const std::optional<std::string>& role,
               const std::optional<std::vector<std::string>>& userIds, Completion completion);
  void removeRole(const std::optional<std::string>& role,
                  const std::optional<std::vector<std::string>>& userIds, Completion completion);

  // Privileges row -> KivChannelMembershipPrivileges with this object's client; holds
  // this object.
  KivModelTransformer privilegesTransformer();
  // A new live object of the current user's privileges here ("channel.getPermissions").
  std::shared_ptr<KivObject> privileges();

 private:
  void sendUserList(const char* endpoint, const std::vector<std::string>& userIds,
                    nlohmann::json params, Completion completion);
  void sendRole(const char* endpoint, bool adding, const std::optional<std::string>& role,
                const std::optional<std::vector<std::string>>& userIds, Completion completion);
};

}  // namespace kiv

#endif  // KIV_CHANNEL_CHANNEL_MODERATION_H_
