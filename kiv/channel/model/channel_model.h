#ifndef KIV_CHANNEL_MODEL_CHANNEL_MODEL_H_
#define KIV_CHANNEL_MODEL_CHANNEL_MODEL_H_

#include <cstdint>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "kiv/live_data/store_model.h"

namespace kiv {

// The stored channel record, into which every channel object the service sends is
// imported. Primary key channelId; `tags` is indexed and holds the channel's tag list
// as one string (convertArrayTagsToString); `metadata` holds the metadata dictionary
// archived (archived_value.h).
class KivChannelModel : public StoreRecord<KivChannelModel, KivStoreModel> {
 public:
  static const StoreObjectSchema& storeSchema();

  // "##", the separator of the tag string.
  static const char* regexSeparator() { return "##"; }
  // Ascending by plain byte comparison (upper case before lower case), no locale.
  static std::vector<std::string> sortArrayOfStrings(std::vector<std::string> strings);
  // Sorted, then joined with "##"; empty entries and duplicates are kept, and an empty
  // list gives "". There is no escaping.
  static std::string convertArrayTagsToString(std::vector<std::string> tags);
  // The pieces between separators ("" gives one empty piece); none gives none.
  static std::optional<std::vector<std::string>> convertStringTagsToArray(
      const std::optional<std::string>& tags);

  // Imports one channel object inside a write of `store` and answers the stored record.
  // "updatedAt" and "lastActivity" are taken when they are service dates (else left as
  // stored), "metadata" when it is a dictionary, "tags" when it is an array of strings;
  // any other value of the wrong kind is skipped for its property alone. A stored
  // channel takes the answer unless the answer's updatedAt is earlier than the stored
  // one (an answer without updatedAt, or a stored channel without one, is merged); the
  // merge never lowers readToSegment (signed) nor moves lastActivity back. An older
  // answer writes nothing, not even the fetch time, and answers the stored record.
  // A dictionary without a string "channelId" is rejected: none, with the reason.
  static std::shared_ptr<KivChannelModel> kivCreateOrUpdateInStore(
      Store& store, const nlohmann::json& json, std::optional<Error>* error = nullptr);

  std::string channelId() const { return stringValue(index("channelId")); }
  bool isDistinct() const { return boolValue(index("isDistinct")); }
  bool isMuted() const { return boolValue(index("isMuted")); }
  bool isRateLimited() const { return boolValue(index("isRateLimited")); }
  std::optional<std::string> type() const { return optionalStringValue(index("type")); }
  std::optional<StoreBytes> metadata() const { return bytesValue(index("metadata")); }
  // The metadata dictionary read back; none when none is stored.
  std::optional<nlohmann::json> metadataValue() const;
  std::optional<std::string> displayName() const {
    return optionalStringValue(index("displayName"));
  }
  int64_t memberCount() const { return intValue(index("memberCount")); }
  void setMemberCount(int64_t v) { setValue(index("memberCount"), v); }
  int64_t messageCount() const { return intValue(index("messageCount")); }
  void setMessageCount(int64_t v) { setValue(index("messageCount"), v); }
  int64_t readToSegment() const { return intValue(index("readToSegment")); }
  void setReadToSegment(int64_t v) { setValue(index("readToSegment"), v); }
  // messageCount - readToSegment, or 0 when that is negative (the largest number when
  // it does not fit).
  int64_t unreadCount() const;
  std::optional<StoreDate> lastActivity() const { return dateValue(index("lastActivity")); }
  void setLastActivity(StoreDate v) { setValue(index("lastActivity"), v); }
  std::string currentUserMembership() const { return stringValue(index("currentUserMembership")); }
  void setCurrentUserMembership(std::string v) {
    setValue(index("currentUserMembership"), StoreValue(std::move(v)));
  }
  std::optional<std::string> tags() const { return optionalStringValue(index("tags")); }
  std::optional<StoreDate> updatedAt() const { return dateValue(index("updatedAt")); }
};

}  // namespace kiv

#endif  // KIV_CHANNEL_MODEL_CHANNEL_MODEL_H_
