#ifndef KIV_FEED_MODEL_POST_MODEL_H_
#define KIV_FEED_MODEL_POST_MODEL_H_

#include <cstdint>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "kiv/live_data/store_model.h"

namespace kiv {

// The stored post record. Primary key postId; postId and postedUserId are required;
// createdAt and updatedAt are indexed. `data`, `metadata` and `reactions` keep the JSON
// value the service sent; `myReactions` keeps the current user's reaction names as one
// "##"-joined string (see convertArrayToString).
//
// targetType and targetId name the feed the post belongs to on this device: "user" and
// a user id, the feed of that user.
class KivPostModel : public StoreRecord<KivPostModel, KivStoreModel> {
 public:
  static const StoreObjectSchema& storeSchema();

  static std::string regexSeparator() { return "##"; }
  static std::string primaryKey() { return "postId"; }
  static std::vector<std::string> requiredProperties() { return {"postId", "postedUserId"}; }
  static std::vector<std::string> indexedProperties() { return {"createdAt", "updatedAt"}; }
  static nlohmann::json defaultPropertyValues() {
    return {{"myReactions", ""}, {"reactionsCount", 0}};
  }

  // Imports one post dictionary inside a write of `store` and answers the stored record.
  // Every import, updates included, defaults a missing "sharedCount" to 0, a missing
  // "targetId" to the "postedUserId" and a missing "targetType" to "user". Dates that do
  // not parse are left out. A stored post whose updatedAt is later than the
  // dictionary's is answered unchanged; a dictionary without a usable "updatedAt"
  // counts as equal and is written.
  // A dictionary without a non-empty string "postId", or that would make a new post
  // without a non-empty string "postedUserId", or with a value of the wrong type, writes
  // nothing: none, with the reason in *error.
  static std::shared_ptr<KivPostModel> kivCreateOrUpdateInStore(
      Store& store, const nlohmann::json& json, std::optional<Error>* error = nullptr);

  // The list format of a post's own reactions: written with "" entries removed, sorted
  // by plain byte comparison and joined with "##" ([] gives ""); read by splitting at
  // every "##".
  static std::vector<std::string> sortArrayOfStrings(std::vector<std::string> strings);
  static std::string convertArrayToString(const std::vector<std::string>& strings);
  static std::vector<std::string> convertStringToArray(const std::string& string);

  std::string postId() const { return stringValue(index("postId")); }
  std::string postedUserId() const { return stringValue(index("postedUserId")); }
  void setPostedUserId(const std::string& v) { setValue(index("postedUserId"), StoreValue(v)); }
  std::optional<std::string> sharedUserId() const {
    return optionalStringValue(index("sharedUserId"));
  }
  void setSharedUserId(const std::optional<std::string>& v) {
    setValue(index("sharedUserId"), StoreValue(v));
  }
  std::optional<std::string> dataType() const { return optionalStringValue(index("dataType")); }
  void setDataType(const std::optional<std::string>& v) {
    setValue(index("dataType"), StoreValue(v));
  }
  std::optional<std::string> targetType() const { return optionalStringValue(index("targetType")); }
  void setTargetType(const std::optional<std::string>& v) {
    setValue(index("targetType"), StoreValue(v));
  }
  std::optional<std::string> targetId() const { return optionalStringValue(index("targetId")); }
  void setTargetId(const std::optional<std::string>& v) {
    setValue(index("targetId"), StoreValue(v));
  }
  int64_t sharedCount() const { return intValue(index("sharedCount")); }
  void setSharedCount(int64_t v) { setValue(index("sharedCount"), v); }
  std::optional<StoreDate> createdAt() const { return dateValue(index("createdAt")); }
  void setCreatedAt(std::optional<StoreDate> v) {
    setValue(index("createdAt"), v ? StoreValue(*v) : StoreValue());
  }
  std::optional<StoreDate> updatedAt() const { return dateValue(index("updatedAt")); }
  void setUpdatedAt(std::optional<StoreDate> v) {
    setValue(index("updatedAt"), v ? StoreValue(*v) : StoreValue());
  }
  std::optional<nlohmann::json> data() const { return jsonValue(index("data")); }
  void setData(const std::optional<nlohmann::json>& v) { setJson(index("data"), v); }
  std::optional<nlohmann::json> metadata() const { return jsonValue(index("metadata")); }
  void setMetadata(const std::optional<nlohmann::json>& v) { setJson(index("metadata"), v); }
  std::optional<std::string> myReactions() const {
    return optionalStringValue(index("myReactions"));
  }
  void setMyReactions(const std::optional<std::string>& v) {
    setValue(index("myReactions"), StoreValue(v));
  }
  int64_t reactionsCount() const { return intValue(index("reactionsCount")); }
  void setReactionsCount(int64_t v) { setValue(index("reactionsCount"), v); }
  std::optional<nlohmann::json> reactions() const { return jsonValue(index("reactions")); }
  void setReactions(const std::optional<nlohmann::json>& v) { setJson(index("reactions"), v); }

 private:
  void setJson(int i, const std::optional<nlohmann::json>& v) {
    setValue(i, v ? StoreValue::json(*v) : StoreValue());
  }
};

}  // namespace kiv

#endif  // KIV_FEED_MODEL_POST_MODEL_H_
