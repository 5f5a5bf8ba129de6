#ifndef KIV_CHANNEL_MODEL_CHANNEL_TYPES_H_
#define KIV_CHANNEL_MODEL_CHANNEL_TYPES_H_

#include <cstdint>

namespace kiv {

// The kind of a channel. Wire strings: "standard", "private", "broadcast",
// "conversation", "bytypes" (KivChannel::valueForChannelType).
enum class KivChannelType : uint64_t {
  standard = 0,
  private_ = 1,
  broadcast = 2,
  conversation = 3,
  byTypes = 4,
};

// The kinds a channel can be created as: "standard", "private"
// (KivChannel::valueForChannelCreateType).
enum class KivChannelCreateType : uint64_t {
  standard = 0,
  private_ = 1,
};

// The membership filter of channel lists: "all", "member", "notMember"
// (KivChannel::valueForChannelQueryFilter).
enum class KivChannelQueryFilter : int64_t {
  all = 0,
  member = 1,
  notMember = 2,
};

// A user's standing in a channel; its strings "none", "member", "banned" are the stored
// values of KivChannelModel::currentUserMembership and KivChannelUserModel::membership
// (KivChannelUserModel::stringForMembershipType).
enum class KivChannelMembershipType : uint64_t {
  none = 0,
  member = 1,
  banned = 2,
};

// The filter of member lists: "all", "muted", "banned".
enum class KivChannelMembershipFilter : uint64_t {
  all = 0,
  muted = 1,
  banned = 2,
};

}  // namespace kiv

#endif  // KIV_CHANNEL_MODEL_CHANNEL_TYPES_H_
