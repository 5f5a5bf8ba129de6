#ifndef KIV_CHANNEL_MODEL_CHANNEL_USER_PRIVILEGES_MODEL_H_
#define KIV_CHANNEL_MODEL_CHANNEL_USER_PRIVILEGES_MODEL_H_

#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "kiv/channel/model/channel_user_model.h"
#include "kiv/live_data/store_model.h"

namespace kiv {

// The privileges of one user in one channel, as the service last listed them: the
// answer's value archived whole (archived_value.h). Primary key `_id`, the member row's
// key (kivChannelMemberKey). Written through the plain import of KivStoreModel.
class KivChannelUserPrivilegesModel
    : public StoreRecord<KivChannelUserPrivilegesModel, KivStoreModel> {
 public:
  static const StoreObjectSchema& storeSchema();

  static std::string primaryKeyForUser(const std::string& userId, const std::string& channelId) {
    return kivChannelMemberKey(userId, channelId);
  }

  std::string _id() const { return stringValue(index("_id")); }
  std::optional<StoreBytes> privileges() const { return bytesValue(index("privileges")); }
  // The stored value read back; none when none is stored.
  std::optional<nlohmann::json> privilegesValue() const;
};

}  // namespace kiv

#endif  // KIV_CHANNEL_MODEL_CHANNEL_USER_PRIVILEGES_MODEL_H_
