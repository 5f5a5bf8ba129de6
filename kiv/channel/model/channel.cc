#include "kiv/channel/model/channel.h"

#include <algorithm>
#include <functional>

#include "kiv/channel/channel_moderation.h"
#include "kiv/channel/channel_participation.h"
#include "kiv/channel/model/channel_membership.h"
#include "kiv/channel/model/channel_model.h"
#include "kiv/channel/model/channel_user_model.h"
#include "kiv/client/client.h"
#include "kiv/platform/store/store.h"

namespace kiv {

KivChannel::KivChannel(std::shared_ptr<KivChannelModel> model, std::shared_ptr<KivClient> client)
    : model_(std::move(model)), client_(std::move(client)) {}

KivChannelType KivChannel::channelTypeForCreateType(KivChannelCreateType type) {
  return type == KivChannelCreateType::private_ ? KivChannelType::private_
                                                : KivChannelType::standard;
}

std::string KivChannel::valueForChannelType(KivChannelType type) {
  switch (type) {
    case KivChannelType::standard:
      return "standard";
    case KivChannelType::broadcast:
      return "broadcast";
    case KivChannelType::conversation:
      return "conversation";
    case KivChannelType::byTypes:
      return "bytypes";
    default:
      return "private";
  }
}

std::string KivChannel::valueForChannelCreateType(KivChannelCreateType type) {
  return type == KivChannelCreateType::standard ? "standard" : "private";
}

std::string KivChannel::valueForChannelQueryFilter(KivChannelQueryFilter filter) {
  switch (filter) {
    case KivChannelQueryFilter::member:
      return "member";
    case KivChannelQueryFilter::notMember:
      return "notMember";
    default:
      return "all";
  }
}

std::shared_ptr<KivChannelModel> KivChannel::channelModel() const {
  if (!model_ || model_->isInvalidated()) return nullptr;
  return model_;
}

std::shared_ptr<KivStoreModel> KivChannel::model() const { return channelModel(); }

std::optional<std::string> KivChannel::channelId() const {
  auto m = channelModel();
  if (!m) return std::nullopt;
  return m->channelId();
}

KivChannelType KivChannel::channelType() const {
  auto m = channelModel();
  const auto type = m ? m->type() : std::nullopt;
  if (!type) return KivChannelType::byTypes;
  for (auto known : {KivChannelType::standard, KivChannelType::private_, KivChannelType::broadcast,
                     KivChannelType::conversation}) {
    if (*type == valueForChannelType(known)) return known;
  }
  return KivChannelType::byTypes;
}

std::optional<nlohmann::json> KivChannel::metadata() const {
  auto m = channelModel();
  return m ? m->metadataValue() : std::nullopt;
}

std::optional<std::string> KivChannel::displayName() const {
  auto m = channelModel();
  return m ? m->displayName() : std::nullopt;
}

bool KivChannel::isDistinct() const {
  auto m = channelModel();
  return m && m->isDistinct();
}

bool KivChannel::isMuted() const {
  auto m = channelModel();
  return m && m->isMuted();
}

bool KivChannel::isRateLimited() const {
  auto m = channelModel();
  return m && m->isRateLimited();
}

std::optional<StoreDate> KivChannel::lastActivity() const {
  auto m = channelModel();
  return m ? m->lastActivity() : std::nullopt;
}

int64_t KivChannel::unreadCount() const {
  auto m = channelModel();
  return m ? m->unreadCount() : 0;
}

int64_t KivChannel::memberCount() const {
  auto m = channelModel();
  return m ? std::max<int64_t>(m->memberCount(), 0) : 0;
}

int64_t KivChannel::messageCount() const {
  auto m = channelModel();
  return m ? std::max<int64_t>(m->messageCount(), 0) : 0;
}

std::optional<std::vector<std::string>> KivChannel::tags() const {
  auto m = channelModel();
  const auto tags = m ? m->tags() : std::nullopt;
  if (!tags) return std::nullopt;
  if (tags->empty()) return std::vector<std::string>{};
  return KivChannelModel::convertStringTagsToArray(tags);
}

KivChannelMembershipType KivChannel::currentUserMembership() const {
  auto m = channelModel();
  if (!m) return KivChannelMembershipType::none;
  const std::string membership = m->currentUserMembership();
  if (membership == "member") return KivChannelMembershipType::member;
  if (membership == "banned") return KivChannelMembershipType::banned;
  return KivChannelMembershipType::none;
}

std::shared_ptr<KivChannelParticipation> KivChannel::participation() const {
  return KivChannelParticipation::initWithClient(client_, channelId().value_or(""));
}

std::shared_ptr<KivChannelModeration> KivChannel::moderate() const {
  return KivChannelModeration::initWithClient(client_, channelId().value_or(""));
}

std::shared_ptr<KivChannelMembership> KivChannel::currentMembership() const {
  auto id = channelId();
  auto userId = client_ ? client_->currentUserId() : std::nullopt;
  if (!id || !userId || !client_->dataStore()) return nullptr;
  auto row = client_->dataStore()->objectForPrimaryKey<KivChannelUserModel>(
      StoreValue(KivChannelUserModel::primaryKeyForUser(*userId, *id)));
  if (!row) return nullptr;
  return KivChannelMembership::initWithModel(std::move(row), client_);
}

bool KivChannel::isEqualToChannel(const KivChannel& other) const {
  auto a = channelId();
  auto b = other.channelId();
  return a && b && *a == *b;
}

size_t KivChannel::hash() const {
  auto id = channelId();
  return id ? std::hash<std::string>{}(*id) : 0;
}

}  // namespace kiv
