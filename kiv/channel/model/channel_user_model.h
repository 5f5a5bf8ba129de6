#ifndef KIV_CHANNEL_MODEL_CHANNEL_USER_MODEL_H_
#define KIV_CHANNEL_MODEL_CHANNEL_USER_MODEL_H_

#include <cstdint>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "kiv/channel/model/channel_types.h"
#include "kiv/live_data/store_model.h"

namespace kiv {

// The key of a user's rows in a channel (member row and privileges row). It is local
// only: the channel id's length in bytes, ":", the channel id, then the user id. The
// length makes it collision-free: channel "ab" with user "c" ("2:abc") and channel "a"
// with user "bc" ("1:abc") get two keys, where the two ids joined directly would share one.
std::string kivChannelMemberKey(const std::string& userId, const std::string& channelId);

// The stored member row: one user in one channel. Primary key `_id` (kivChannelMemberKey).
class KivChannelUserModel : public StoreRecord<KivChannelUserModel, KivStoreModel> {
 public:
  static const StoreObjectSchema& storeSchema();

  // "member" for 1, "banned" for 2, "none" for any other value.
  static std::string stringForMembershipType(KivChannelMembershipType type);
  static std::string primaryKeyForUser(const std::string& userId, const std::string& channelId) {
    return kivChannelMemberKey(userId, channelId);
  }

  // Imports one channel-member dictionary inside a write of `store` and answers the row.
  // readToSegment never goes below the stored one (signed); every other present key
  // overwrites, and a value of the wrong kind is skipped for its property alone. A
  // dictionary without string "userId" and "channelId" is rejected: none, with the reason.
  static std::shared_ptr<KivChannelUserModel> kivCreateOrUpdateInStore(
      Store& store, const nlohmann::json& json, std::optional<Error>* error = nullptr);

  std::string _id() const { return stringValue(index("_id")); }
  std::optional<std::string> channelId() const { return optionalStringValue(index("channelId")); }
  std::optional<std::string> userId() const { return optionalStringValue(index("userId")); }
  int64_t readToSegment() const { return intValue(index("readToSegment")); }
  void setReadToSegment(int64_t v) { setValue(index("readToSegment"), v); }
  std::string membership() const { return stringValue(index("membership")); }
  void setMembership(std::string v) { setValue(index("membership"), StoreValue(std::move(v))); }
  bool isBanned() const { return boolValue(index("isBanned")); }
  void setIsBanned(bool v) { setValue(index("isBanned"), v); }
  bool isMuted() const { return boolValue(index("isMuted")); }
  void setIsMuted(bool v) { setValue(index("isMuted"), v); }
  StoreStringList roles() const { return stringListValue(index("roles")); }
  void setRoles(StoreStringList v) { setValue(index("roles"), StoreValue(std::move(v))); }
};

}  // namespace kiv

#endif  // KIV_CHANNEL_MODEL_CHANNEL_USER_MODEL_H_
