#ifndef KIV_CHANNEL_CHANNEL_REPOSITORY_H_
#define KIV_CHANNEL_CHANNEL_REPOSITORY_H_

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "kiv/channel/model/channel_types.h"
#include "kiv/live_data/model_protocol.h"
#include "kiv/platform/error/error.h"
#include "kiv/platform/observe/observable.h"
#include "kiv/platform/store/store_notification_token.h"
#include "kiv/platform/store/store_results.h"

namespace kiv {

class KivChannelModel;
class KivChannelNotificationsManager;
class KivChannelQueryBuilder;
class KivChannelUserModel;
class KivClient;
class KivCollection;
class KivNetworkRequestToken;
class KivObject;

// Channel lists that a feed can offer.
class KivChannelFeedServicable {
 public:
  virtual ~KivChannelFeedServicable() = default;
  virtual std::shared_ptr<KivCollection> searchChannel(
      const std::optional<std::string>& displayName) = 0;
  virtual std::shared_ptr<KivCollection> suggestedChannelCollection() = 0;
};

// The app's entry point to channels: live channel objects and lists, the channel
// settings, and the total unread count of the channels the user is a member of. Made
// and used on the main queue.
//
// Observable key: "totalUnreadCount", announced only when the sum changed.
class KivChannelRepository : public KivChannelFeedServicable,
                             public Observable,
                             public std::enable_shared_from_this<KivChannelRepository> {
 public:
  using Completion = std::function<void(bool success, const std::optional<Error>& error)>;

  // (allowed, error): the setting read of a channel.
  using StatusCompletion = std::function<void(bool isAllowed, const std::optional<Error>& error)>;

  // Class-level set-up, called once per client by the client's start-up: binds the six
  // channel server events on the client's coordinator. The responders hold the client
  // weakly (the coordinator's bindings live as long as the client's socket, so a strong
  // hold would keep the client alive for ever) and do nothing once it is gone.
  static void setupRepositoryWithClient(const std::shared_ptr<KivClient>& client);
  static const char* channelDidLeaveEvent() { return "channel.didLeave"; }
  static const char* channelDidJoinEvent() { return "channel.didJoin"; }
  static const char* channelDidUpdateEvent() { return "channel.didUpdate"; }
  static const char* channelDidMarkSeenEvent() { return "channel.didMarkSeen"; }
  static const char* channelDidCreateEvent() { return "channel.didCreate"; }
  static const char* channelDidBanEvent() { return "channel.didBan"; }
  // Fetches one channel ("channel.get", sent once, at once) and stores the answer on the
  // main queue; a failed fetch writes nothing and reports nothing.
  static void requestChannel(const std::string& channelId,
                             const std::shared_ptr<KivClient>& client);

  // The repository, with its unread total started over the client's stored channels.
  static std::shared_ptr<KivChannelRepository> initWithClient(std::shared_ptr<KivClient> client);
  ~KivChannelRepository() override;

  static const char* channelSetMetadataEndpoint() { return "channel.setMetadata"; }
  static const char* channelSetDisplayNameEndpoint() { return "channel.setDisplayName"; }
  static const char* channelSetTagsEndpoint() { return "channel.setTags"; }
  static const char* channelSetNotificationsEndpoint() { return "channel.setNotifications"; }

  // The read position rule, inside a write of the records' store: each record given
  // takes `readToSegment` when its own is 0 or smaller, compared unsigned. It never goes
  // back, and always writes over a 0.
  static void updateReadToSegmentIfNecessaryForChannelUserModelInTransaction(
      const std::shared_ptr<KivChannelUserModel>& member,
      const std::shared_ptr<KivChannelModel>& channel, uint64_t readToSegment);

  // Sum over the records of messageCount - readToSegment where that is not negative.
  static int64_t computeUnreadCountFromResults(const StoreResults& results);
  // Stored channel -> KivChannel with this repository's client; holds the repository.
  KivModelTransformer channelTransformer();

  // Standard channels by the current user's membership (and tags), newest first.
  std::shared_ptr<KivCollection> channelsForFilter(KivChannelQueryFilter filter);
  std::shared_ptr<KivCollection> channelsForFilter(KivChannelQueryFilter filter,
                                                   std::vector<std::string> includingTags,
                                                   std::vector<std::string> excludingTags);

  // A new channel ("channel.create"); without a channel id the service picks one. The
  // short forms send an empty metadata dictionary, an empty tag list and no display name.
  std::shared_ptr<KivObject> createChannel(const std::optional<std::string>& channelId,
                                           KivChannelCreateType type,
                                           std::vector<std::string> users);
  std::shared_ptr<KivObject> createChannel(const std::optional<std::string>& channelId,
                                           const std::optional<std::string>& displayName,
                                           KivChannelCreateType type, nlohmann::json metadata,
                                           std::vector<std::string> users);
  std::shared_ptr<KivObject> createChannel(const std::optional<std::string>& channelId,
                                           const std::optional<std::string>& displayName,
                                           KivChannelCreateType type, nlohmann::json metadata,
                                           std::vector<std::string> tags,
                                           std::vector<std::string> users);
  // A conversation with another user ("channel.createConversation"), display name included.
  std::shared_ptr<KivObject> createConversation(const std::string& userId,
                                                const std::optional<std::string>& displayName,
                                                nlohmann::json metadata,
                                                std::vector<std::string> tags);
  // The stored channel at once when there is one, then the service's copy.
  std::shared_ptr<KivObject> joinChannel(const std::string& channelId, KivChannelType type);
  // No user (an empty list): the live object reports 800110 and nothing is sent.
  std::shared_ptr<KivObject> getDistinctChannelWithUsers(std::vector<std::string> users,
                                                         KivChannelType type);
  // The stored channel at once when there is one, then the service's copy. An empty id:
  // the live object reports 800110 and nothing is sent.
  std::shared_ptr<KivObject> getChannel(const std::string& channelId);

  // The channel settings. Each waits for a connection; a second call of the same
  // setting for the same channel before the first was sent drops the first, whose
  // completion then never runs (other channels' calls are kept). The answer is written
  // on the background store writer, then the completion (optional) runs on the main
  // queue. An empty channel id, or metadata that is no dictionary: (false, 800110) with
  // nothing sent. No tags are sent as [], no display name as "".
  void setMetadataForChannel(const std::string& channelId, const nlohmann::json& data,
                             Completion completion);
  // A repository released before the tags' answer arrives writes and calls nothing.
  void setTagsForChannel(const std::string& channelId,
                         const std::optional<std::vector<std::string>>& tags,
                         Completion completion);
  void setDisplayNameForChannel(const std::string& channelId,
                                const std::optional<std::string>& displayName,
                                Completion completion);

  // The channel's push setting on the service ("channel.setNotifications" with the
  // status as given), waiting for a connection like the settings above; nothing is
  // stored. An empty channel id: (false, 800110) with nothing sent.
  void setNotificationStatusForChannel(const std::string& channelId, const nlohmann::json& status,
                                       Completion completion);
  // Reads the channel's push setting, waiting for a connection: "notification.getSetting"
  // at the level "channel" (a read must not go through the setter's call, which could
  // change the setting). A later read of the same channel before this one was sent
  // drops it. An empty channel id: (false, 800110) with nothing sent.
  void getNotificationStatusForChannel(const std::string& channelId, StatusCompletion completion);
  // A new manager of one channel's push setting on every call.
  std::shared_ptr<KivChannelNotificationsManager> notificationManagerForChannelId(
      const std::string& channelId);

  // A new factory of typed channel lists over the client.
  std::shared_ptr<KivChannelQueryBuilder> channelCollection();
  std::shared_ptr<KivCollection> suggestedChannelCollection() override;
  std::shared_ptr<KivCollection> searchChannel(
      const std::optional<std::string>& displayName) override;

  const std::shared_ptr<KivClient>& client() const { return client_; }
  uint64_t totalUnreadCount() const { return totalUnreadCount_; }
  void setTotalUnreadCount(uint64_t count);
  // The waiting setting requests, by token key ("setMetadata", "setTags",
  // "setDisplayName", "setNotifications", "getNotifications") and channel id.
  size_t ongoingRequestCount() const { return ongoingRequests_.size(); }

 private:
  explicit KivChannelRepository(std::shared_ptr<KivClient> client);
  void startUnreadTotal();
  void memberChannelsChanged(const StoreResults& results,
                             const std::optional<StoreChangeSet>& changes);
  std::shared_ptr<KivObject> liveChannel(
      std::shared_ptr<class KivObjectTransactionProtocol> transaction);
  using SettingAnswer =
      std::function<void(KivChannelRepository& self, const std::optional<nlohmann::json>& result,
                         const std::optional<Error>& error)>;
  void sendSetting(const std::string& tokenKey, const std::string& endpoint,
                   const std::string& channelId, nlohmann::json params, bool holdStrongly,
                   SettingAnswer answered);
  // The channel settings' answers: the channel they carry is stored, then the completion.
  void sendChannelSetting(const std::string& tokenKey, const std::string& endpoint,
                          const std::string& channelId, nlohmann::json params, bool holdStrongly,
                          Completion completion);
  void storeChannelAnswer(const std::optional<nlohmann::json>& result,
                          const std::optional<Error>& error, Completion completion);

  struct OngoingRequest {
    uint64_t call = 0;
    std::shared_ptr<KivNetworkRequestToken> token;
  };

  std::shared_ptr<KivClient> client_;
  uint64_t totalUnreadCount_ = 0;
  StoreNotificationToken notification_;
  // The member channels' row keys and unread counts as of the last delivery, so that a
  // change reads only the records it touched.
  StoreRowKeys memberKeys_;
  std::unordered_map<int64_t, int64_t> unreadByKey_;
  std::map<std::pair<std::string, std::string>, OngoingRequest> ongoingRequests_;
  uint64_t calls_ = 0;
};

}  // namespace kiv

#endif  // KIV_CHANNEL_CHANNEL_REPOSITORY_H_
