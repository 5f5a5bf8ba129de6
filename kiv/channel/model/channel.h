#ifndef KIV_CHANNEL_MODEL_CHANNEL_H_
#define KIV_CHANNEL_MODEL_CHANNEL_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <vector>

#include "kiv/channel/model/channel_types.h"
#include "kiv/live_data/model_protocol.h"
#include "kiv/platform/store/store_date.h"

namespace kiv {

class KivChannelMembership;
class KivChannelModel;
class KivChannelModeration;
class KivChannelParticipation;

// The public read-only view of a stored channel. Every value is read from the record
// when asked; once the record is deleted every value reads empty (none, 0, NO, type
// byTypes). Used on the queue of the store handle the record came from (the main queue
// for views handed to the app).
class KivChannel : public KivModelProtocol {
 public:
  KivChannel(std::shared_ptr<KivChannelModel> model, std::shared_ptr<KivClient> client);
  static std::shared_ptr<KivChannel> initWithModel(std::shared_ptr<KivChannelModel> model,
                                                   std::shared_ptr<KivClient> client) {
    return std::make_shared<KivChannel>(std::move(model), std::move(client));
  }

  // The wire strings. A create type other than 0 is sent as "private", while
  // channelTypeForCreateType answers private only for 1.
  static KivChannelType channelTypeForCreateType(KivChannelCreateType type);
  static std::string valueForChannelType(KivChannelType type);  // "private" beyond 4
  static std::string valueForChannelCreateType(KivChannelCreateType type);
  static std::string valueForChannelQueryFilter(KivChannelQueryFilter filter);  // else "all"

  std::shared_ptr<KivStoreModel> model() const override;
  std::shared_ptr<KivChannelModel> channelModel() const;
  void setModel(std::shared_ptr<KivChannelModel> model) { model_ = std::move(model); }
  std::shared_ptr<KivClient> client() const override { return client_; }

  std::optional<std::string> channelId() const;
  // From the stored type string, matched exactly; any other string, or none, is byTypes.
  KivChannelType channelType() const;
  std::optional<nlohmann::json> metadata() const;
  std::optional<std::string> displayName() const;
  bool isDistinct() const;
  bool isMuted() const;
  bool isRateLimited() const;
  std::optional<StoreDate> lastActivity() const;
  // messageCount - readToSegment, or 0 when that is negative.
  int64_t unreadCount() const;
  int64_t memberCount() const;
  int64_t messageCount() const;
  // The tag string split at every "##": "" gives no tags, none gives none.
  std::optional<std::vector<std::string>> tags() const;
  // "member" 1, "banned" 2, anything else none 0.
  KivChannelMembershipType currentUserMembership() const;
  // A new participation object for this channel and client on every read.
  std::shared_ptr<KivChannelParticipation> participation() const;
  // A new moderation object for this channel and client on every read.
  std::shared_ptr<KivChannelModeration> moderate() const;
  // The current user's member row in the client's data store, as a new view; none
  // when there is no such row (or no user, or the record is deleted).
  std::shared_ptr<KivChannelMembership> currentMembership() const;

  // Equal channel ids; a view without one (its record deleted) equals no other view.
  bool isEqualToChannel(const KivChannel& other) const;
  friend bool operator==(const KivChannel& a, const KivChannel& b) {
    return &a == &b || a.isEqualToChannel(b);
  }
  // The hash of the channel id, 0 without one.
  size_t hash() const;

 private:
  std::shared_ptr<KivChannelModel> model_;
  std::shared_ptr<KivClient> client_;
};

}  // namespace kiv

template <>
struct std::hash<kiv::KivChannel> {
  size_t operator()(const kiv::KivChannel& channel) const { return channel.hash(); }
};

#endif  // KIV_CHANNEL_MODEL_CHANNEL_H_
