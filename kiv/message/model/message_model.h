#ifndef KIV_MESSAGE_MODEL_MESSAGE_MODEL_H_
#define KIV_MESSAGE_MODEL_MESSAGE_MODEL_H_

#include <cstdint>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kiv/hash_flag/hash_flag_model.h"
#include "kiv/live_data/store_model.h"
#include "kiv/message/model/message_types.h"

namespace kiv {

// Whether `name` can be one entry of a stored "##" list of reaction names: not empty and
// without the separator, which would read back as several names.
bool isStorableReactionName(std::string_view name);

// The stored message record, into which every message the service sends is imported,
// and the local echo of a message being sent. Primary key messageId. `data` and
// `reactions` hold their dictionaries archived (archived_value.h); `tags` and
// `myReactions` hold string lists as one "##"-joined text (convertArrayToString).
//
// Indexed: tags and myReactions, and what the channel's message list, the store's
// clean-up and a channel ban look messages up by: channelId, userId, channelSegment and
// the fetch time.
class KivMessageModel : public StoreRecord<KivMessageModel, KivStoreModel> {
 public:
  static const StoreObjectSchema& storeSchema();

  static const char* primaryKey() { return "messageId"; }
  static std::vector<std::string> indexedProperties() { return {"tags", "myReactions"}; }
  // The seven declared defaults.
  static nlohmann::json defaultPropertyValues();

  // "##", the list separator.
  static const char* regexSeparator() { return "##"; }
  // Ascending by plain byte comparison (case-sensitive, no locale).
  static std::vector<std::string> sortArrayOfStrings(std::vector<std::string> strings);
  // The entries without every "", sorted, joined with "##"; the empty list gives "".
  static std::string convertArrayToString(std::vector<std::string> strings);
  // The pieces between separators; "" gives one empty piece.
  static std::vector<std::string> convertStringToArray(const std::string& text);

  // Imports one message dictionary inside a write of `store` and answers the stored
  // record. The dictionary is not changed. "createdAt" and "editedAt" are taken when
  // they are service dates (else the stored date stays); "data" and "reactions" are
  // archived when they are dictionaries (null stores none; any other kind is left out);
  // "tags" and "myReactions" are stored as message lists when they are arrays of
  // strings (else left out), without reaction names that could not be read back
  // (isStorableReactionName); the hash flag follows KivHashFlagImport. Any other value
  // of the wrong kind is left out for its property alone. The import never sets
  // syncState, whatever the dictionary holds: each caller does, in `alsoSet` (written
  // with the row, winning over the dictionary) or afterwards. A dictionary without a
  // string "messageId" writes nothing: none, with the reason in *error.
  static std::shared_ptr<KivMessageModel> kivCreateOrUpdateInStore(
      Store& store, const nlohmann::json& json, std::optional<Error>* error = nullptr) {
    return kivCreateOrUpdateInStore(store, json, StoreAlsoSet{}, error);
  }
  static std::shared_ptr<KivMessageModel> kivCreateOrUpdateInStore(
      Store& store, const nlohmann::json& json, StoreAlsoSet alsoSet,
      std::optional<Error>* error = nullptr);

  std::string messageId() const { return stringValue(index("messageId")); }
  void setMessageId(const std::string& v) { setValue(index("messageId"), StoreValue(v)); }
  std::optional<std::string> channelId() const { return optionalStringValue(index("channelId")); }
  void setChannelId(const std::optional<std::string>& v) {
    setValue(index("channelId"), StoreValue(v));
  }
  std::optional<std::string> userId() const { return optionalStringValue(index("userId")); }
  void setUserId(const std::optional<std::string>& v) { setValue(index("userId"), StoreValue(v)); }
  std::optional<std::string> type() const { return optionalStringValue(index("type")); }
  void setType(const std::optional<std::string>& v) { setValue(index("type"), StoreValue(v)); }
  std::optional<std::string> parentId() const { return optionalStringValue(index("parentId")); }
  void setParentId(const std::optional<std::string>& v) {
    setValue(index("parentId"), StoreValue(v));
  }
  int64_t childrenNumber() const { return intValue(index("childrenNumber")); }
  void setChildrenNumber(int64_t v) { setValue(index("childrenNumber"), v); }
  bool isDeleted() const { return boolValue(index("isDeleted")); }
  void setIsDeleted(bool v) { setValue(index("isDeleted"), v); }
  std::optional<StoreBytes> data() const { return bytesValue(index("data")); }
  // The data dictionary read back; none when none is stored.
  std::optional<nlohmann::json> dataValue() const;
  // Archives the dictionary; none stores none.
  void setDataValue(const std::optional<nlohmann::json>& v);
  std::optional<StoreBytes> reactions() const { return bytesValue(index("reactions")); }
  std::optional<nlohmann::json> reactionsValue() const;
  // Archives the dictionary; none stores none.
  void setReactionsValue(const std::optional<nlohmann::json>& v);
  std::optional<StoreDate> createdAt() const { return dateValue(index("createdAt")); }
  void setCreatedAt(std::optional<StoreDate> v) { setDate(index("createdAt"), v); }
  std::optional<StoreDate> editedAt() const { return dateValue(index("editedAt")); }
  void setEditedAt(std::optional<StoreDate> v) { setDate(index("editedAt"), v); }
  int64_t flagCount() const { return intValue(index("flagCount")); }
  void setFlagCount(int64_t v) { setValue(index("flagCount"), v); }
  int64_t reactionsCount() const { return intValue(index("reactionsCount")); }
  void setReactionsCount(int64_t v) { setValue(index("reactionsCount"), v); }
  int64_t readByCount() const { return intValue(index("readByCount")); }
  void setReadByCount(int64_t v) { setValue(index("readByCount"), v); }
  int64_t channelSegment() const { return intValue(index("channelSegment")); }
  void setChannelSegment(int64_t v) { setValue(index("channelSegment"), v); }
  std::optional<std::string> tags() const { return optionalStringValue(index("tags")); }
  void setTags(const std::optional<std::string>& v) { setValue(index("tags"), StoreValue(v)); }
  std::optional<std::string> myReactions() const {
    return optionalStringValue(index("myReactions"));
  }
  void setMyReactions(const std::optional<std::string>& v) {
    setValue(index("myReactions"), StoreValue(v));
  }
  std::shared_ptr<KivHashFlagModel> hashFlag() const {
    return linkValueAs<KivHashFlagModel>(index("hashFlag"));
  }
  int32_t cachedIsFlagByMe() const {
    return static_cast<int32_t>(intValue(index("cachedIsFlagByMe")));
  }
  void setCachedIsFlagByMe(int32_t v) { setValue(index("cachedIsFlagByMe"), v); }
  KivSyncState syncState() const { return static_cast<KivSyncState>(intValue(index("syncState"))); }
  void setSyncState(KivSyncState v) { setValue(index("syncState"), static_cast<int64_t>(v)); }

 private:
  void setDate(int i, std::optional<StoreDate> v) {
    setValue(i, v ? StoreValue(*v) : StoreValue());
  }
};

}  // namespace kiv

#endif  // KIV_MESSAGE_MODEL_MESSAGE_MODEL_H_
